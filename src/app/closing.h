// What closing the viewer window does, the pending quit it may leave, and the tray's tooltip that tells
// about both: the state of the shell that outlives any one window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "state/app_state.h"
#include "state/settings/config.h"
#include "state/footage_gate.h"

namespace tickreel::closing {

// The shell's own state, made once at start and shared with the tray, the window and the routes.
class Closing {
public:
    // The pending quit: 0 when none, else its number. A new one replaces an older one.
    std::uint64_t begin_pending_quit(std::string reason);
    // Takes whatever quit is pending (0: none); the viewer was opened again.
    std::uint64_t cancel_pending_quit();
    // True when `number` was still pending and is now taken to quit.
    bool take_pending_quit(std::uint64_t number);
    bool is_pending(std::uint64_t number) const { return pending_.load() == number; }
    std::optional<std::string> pending_reason() const;

    // Close questions put to the viewer, and the highest one it says it shows.
    std::uint64_t ask_question() { return ++asked_; }
    void question_shown(std::uint64_t number);
    std::uint64_t questions_shown() const { return shown_.load(); }

    // The tray status task's line; true when it differs from what was held.
    bool set_status_line(std::optional<std::string> line);
    std::optional<std::string> status_line() const;

    // Sets the tray icon's tooltip; installed with the tray, nothing before.
    void install_tooltip_setter(std::function<void(const std::string&)> setter);
    void set_tooltip(const std::string& text) const;

    std::atomic<bool> not_recording{false};
    std::atomic<bool> notice_shown{false};
    std::atomic<bool> quit_now{false};        // Quit chosen again while quitting

private:
    std::atomic<std::uint64_t> pending_{0};
    std::atomic<std::uint64_t> numbers_{0};
    mutable std::mutex reason_lock_;
    std::string reason_;
    std::atomic<std::uint64_t> asked_{0};
    std::atomic<std::uint64_t> shown_{0};
    mutable std::mutex line_lock_;
    std::optional<std::string> line_;
    mutable std::mutex setter_lock_;
    std::function<void(const std::string&)> setter_;
};

// The normal tooltip: a pending quit's reason, or the recording state with the status line below.
std::string tray_tooltip(const Closing& closing);

// The tooltip's two ends for the parts that put up a message of their own and then the normal tooltip again
// (the clips' notices, the tray's copy of the diagnostics): sets it, and reads the normal one.
std::function<void(const std::string&)> tooltip_setter(std::shared_ptr<const Closing> closing);
std::function<std::string()> normal_tooltip_reader(std::shared_ptr<const Closing> closing);

// `base`, and the status line on a second line cut to fit 127 UTF-16 units with "…".
std::string compose_tooltip(std::string_view base, std::optional<std::string_view> status_line);

// Length in UTF-16 code units, as the tray's limit counts it.
std::size_t utf16_length(std::string_view text);

// Stores whether recording is stopped and, on a change, puts up the normal tooltip.
void set_tray_recording(Closing& closing, bool stopped);

// The once-a-run notice that the program still runs in the tray.
std::string tray_notice_text(bool not_recording);

// What keeps a quit waiting, in the order tested; none when nothing runs. `exporting`: an export runs.
std::optional<std::string> wait_reason(const state::AppState& state, const state::FootageGate& gate, bool exporting);

// What a close of the window leads to.
enum class CloseStep { AskViewer, ToTray, QuitWhenIdle, QuitNow };
CloseStep decide_close(state::CloseAction action, bool work_running);

// The viewer's answer to the close question: tray or quit, remembered as closeAction when asked to.
// The error is the sentence the viewer shows.
Result<state::CloseAction> answer_close(state::AppState& state, std::string_view choice, bool remember);

}  // namespace tickreel::closing
