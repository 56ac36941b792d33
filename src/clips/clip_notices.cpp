/*
 * Sends clip progress as an event and shows it in the tooltip until its time is up. quick_clip
 * sets the time at which tick puts the normal text back; one mutex guards the callbacks and that
 * time, shared with the timer thread.
 */
#include "clips/clip_notices.h"

#include <chrono>
#include <thread>

#include "base/text.h"

namespace tickreel::clips {

namespace {

std::string first_chars(const std::string& text, std::size_t most) {
    std::size_t end = 0;
    // Steps over whole characters, so the cut never falls inside one.
    for (std::size_t n = 0; end < text.size() && n < most; ++n) text::next_scalar(text, end);
    return text.substr(0, end);
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json QuickClip::to_json() const {
    return {{"kind", kind},
            {"state", state},
            {"title", title},
            {"secs", secs},
            {"path", text_or_null(path)},
            {"error", text_or_null(error)}};
}

Notices::Notices(const Clock& clock, bool run_timer) : clock_(clock), run_timer_(run_timer) {}

void Notices::connect(NoticeSeams seams) {
    std::lock_guard hold(mutex_);
    seams_ = std::move(seams);
}

void Notices::quick_clip(const QuickClip& payload, const std::string& message, int secs) {
    std::lock_guard hold(mutex_);
    // Called with the mutex held, so the callbacks must not call back into this object.
    if (seams_.send_event) seams_.send_event(payload.to_json());
    if (!seams_.set_tooltip) return;
    seams_.set_tooltip(first_chars(message, kNoticeChars));
    restore_at_ = clock_.steady_ms() + static_cast<std::int64_t>(secs) * 1000;
    start_timer();
}

void Notices::tick() {
    std::lock_guard hold(mutex_);
    if (!restore_at_ || clock_.steady_ms() < *restore_at_) return;
    restore_at_.reset();
    if (seams_.set_tooltip && seams_.normal_tooltip) seams_.set_tooltip(seams_.normal_tooltip());
}

// One timer for every notice: a newer notice moves the time, so only the newest one's end counts.
void Notices::start_timer() {
    // Runs under quick_clip's lock, so two notices can't both start a timer. If starting fails,
    // the next notice tries again.
    if (!run_timer_ || timer_.joinable()) return;
    auto started = NamedThread::start("clip notices", [this](std::stop_token stop) {
        while (pause_for(std::chrono::milliseconds(100), stop)) tick();
    });
    if (started) timer_ = std::move(*started);
}

}  // namespace tickreel::clips
