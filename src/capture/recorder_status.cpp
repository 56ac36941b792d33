#include "capture/recorder_status.h"

namespace tickreel::recorder {

RecorderStatus PublishedStatus::read() const {
    std::lock_guard lock(lock_);
    return status_;
}

void PublishedStatus::update(const std::function<void(RecorderStatus&)>& change) {
    std::lock_guard lock(lock_);
    change(status_);
}

void PublishedStatus::set_last_error(std::optional<std::string> text) {
    std::lock_guard lock(lock_);
    status_.last_error = std::move(text);
}

void PublishedStatus::clear_last_error(const std::string& text) {
    std::lock_guard lock(lock_);
    if (status_.last_error == text) status_.last_error.reset();
}

void PublishedStatus::set_last_error_if_none(const std::string& text) {
    std::lock_guard lock(lock_);
    if (!status_.last_error) status_.last_error = text;
}

}  // namespace tickreel::recorder
