#include "server/late_opens.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "state/core/log.h"

namespace tickreel::server {

namespace {

// An opener's end is seen this long after it came at most; the page polls its status every 2 s.
constexpr std::chrono::milliseconds kLookEvery{200};

}  // namespace

void LateOpens::watch(platform::LateOpener opener, std::string what) {
    std::lock_guard hold(lock_);
    watched_.push_back({std::move(opener), std::move(what)});
    if (looking_) return;
    // The thread before, if any, has ended: it ends only once nothing was left to watch.
    auto started = NamedThread::start("late-opens", [this](std::stop_token stop) { run(stop); });
    if (!started) {
        state::write_log_line(fmt::format("Can't watch the opener of the folder on: {}", error_text(started.error())));
        watched_.pop_back();
        return;
    }
    thread_ = std::move(*started);
    looking_ = true;
}

void LateOpens::run(std::stop_token stop) {
    while (pause_for(kLookEvery, stop)) {
        std::lock_guard hold(lock_);
        std::erase_if(watched_, [this](Watched& w) {
            auto verdict = w.opener.verdict();
            if (!verdict) return false;
            if (!*verdict) {
                ++failed_;
                last_ = fmt::format("Couldn't {}: {}", w.what, error_text(verdict->error()));
                state::write_log_line(*last_);
            }
            return true;
        });
        if (watched_.empty()) {
            looking_ = false;
            return;
        }
    }
}

nlohmann::json LateOpens::failures_value() const {
    std::lock_guard hold(lock_);
    return {{"count", failed_}, {"last", last_ ? nlohmann::json(*last_) : nlohmann::json(nullptr)}};
}

}  // namespace tickreel::server
