// How a clip's progress is told: the "quick-clip" event to the viewer window and a notice in the tray
// icon's tooltip that the normal tooltip replaces again after a while, unless a newer notice came.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/named_thread.h"

namespace tickreel::clips {

// The "quick-clip" event's payload.
struct QuickClip {
    std::string kind;   // "last" or "highlight"
    std::string state;  // "saving", "saved" or "failed"
    std::string title;
    double secs = 0;
    std::optional<std::string> path;
    std::optional<std::string> error;
    nlohmann::json to_json() const;
};

// What the shell does with a notice; each part may be left empty (headless: all are).
struct NoticeSeams {
    std::function<void(const nlohmann::json& payload)> send_event;  // "quick-clip" to the viewer
    std::function<void(const std::string& text)> set_tooltip;
    std::function<std::string()> normal_tooltip;
};

inline constexpr std::size_t kNoticeChars = 120;

class Notices {
public:
    // `run_timer` false: nothing puts the normal tooltip back but calls of tick() (tests).
    explicit Notices(const Clock& clock, bool run_timer = true);
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    // The shell connects itself once it has a window and a tray.
    void connect(NoticeSeams seams);
    // Sends the event, shows `message` (cut to 120 characters) for `secs` seconds.
    void quick_clip(const QuickClip& payload, const std::string& message, int secs);
    // Puts the normal tooltip back once the newest notice's time is up.
    void tick();

private:
    void start_timer();

    const Clock& clock_;
    const bool run_timer_;
    std::mutex mutex_;
    NoticeSeams seams_;
    std::optional<std::int64_t> restore_at_;  // steady ms of the newest notice's end
    NamedThread timer_;
};

}  // namespace tickreel::clips
