/*
 * Keeps the state behind closing the window and turns it into decisions and tooltip text. A
 * pending quit is a number in an atomic: beginning one replaces the last, and only the holder of
 * the current number can take it. tray_tooltip puts a pending quit's reason first, and otherwise
 * joins the recording state and the status line within the tray's limit. Separate locks guard the
 * reason, the status line and the tooltip setter, and no function here holds two at once.
 */
#include "app/closing.h"

#include <array>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "base/text.h"
#include "state/settings/config_file.h"
#include "state/core/log.h"

namespace tickreel::closing {

namespace {

constexpr std::size_t kTooltipUnits = 127;
constexpr std::size_t kLeastRoom = 10;
constexpr std::string_view kRecordingBase = "Tickreel";
constexpr std::string_view kStoppedBase = "Tickreel: not recording. Right-click it for Start recording";

// Characters above U+FFFF take a surrogate pair in UTF-16.
std::size_t units_of(char32_t c) { return c < 0x10000 ? 1 : 2; }

// The status line cut, a whole character at a time, to leave room for "…" within `room` units.
std::string cut_to_fit(std::string_view line, std::size_t room) {
    std::string cut;
    std::size_t used = 0;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t at = i;
        const char32_t c = text::next_scalar(line, i);
        // The 1 is the "…" itself: with room 118, at most 117 units of the line are kept.
        if (1 + used + units_of(c) > room) break;
        used += units_of(c);
        cut.append(line.substr(at, i - at));
    }
    // White space before the "…" goes.
    const auto kept = text::trim(cut);
    if (kept.empty()) return {};
    // kept is a view into cut, so its end gives the length to keep; white space at the front
    // stays.
    return cut.substr(0, static_cast<std::size_t>(kept.data() + kept.size() - cut.data()));
}

}  // namespace

std::uint64_t Closing::begin_pending_quit(std::string reason) {
    {
        // The reason goes in before the number is published, so a reader that sees this quit
        // pending doesn't find the reason of an older one.
        std::lock_guard lock(reason_lock_);
        reason_ = std::move(reason);
    }
    const auto number = ++numbers_;
    pending_.exchange(number);
    return number;
}

std::uint64_t Closing::cancel_pending_quit() { return pending_.exchange(0); }

// Succeeds once for a number, and not after it was cancelled or replaced: with quit 2 begun over
// quit 1, taking 1 fails and leaves 2 pending.
bool Closing::take_pending_quit(std::uint64_t number) { return pending_.compare_exchange_strong(number, 0); }

std::optional<std::string> Closing::pending_reason() const {
    if (pending_.load() == 0) return std::nullopt;
    std::lock_guard lock(reason_lock_);
    return reason_;
}

void Closing::question_shown(std::uint64_t number) {
    // A number never asked is cut down to the last one asked, and the loop only ever raises
    // shown_. With 3 asked and 2 shown, a report of 9 stores 3 and a report of 1 changes nothing.
    const auto q = std::min(number, asked_.load());
    auto held = shown_.load();
    while (held < q && !shown_.compare_exchange_weak(held, q)) {}
}

bool Closing::set_status_line(std::optional<std::string> line) {
    std::lock_guard lock(line_lock_);
    if (line_ == line) return false;
    line_ = std::move(line);
    return true;
}

std::optional<std::string> Closing::status_line() const {
    std::lock_guard lock(line_lock_);
    return line_;
}

void Closing::install_tooltip_setter(std::function<void(const std::string&)> setter) {
    std::lock_guard lock(setter_lock_);
    setter_ = std::move(setter);
}

void Closing::set_tooltip(const std::string& text) const {
    std::function<void(const std::string&)> setter;
    {
        // The setter is copied and called with the lock free, so it may take its time or install
        // another without a deadlock.
        std::lock_guard lock(setter_lock_);
        setter = setter_;
    }
    if (setter) setter(text);
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) units += units_of(text::next_scalar(text, i));
    return units;
}

std::string compose_tooltip(std::string_view base, std::optional<std::string_view> status_line) {
    if (!status_line || status_line->empty()) return std::string(base);
    // The 1 is the line break. "Tickreel" takes 8 + 1 = 9 units and leaves 118; the stopped text
    // takes 59 + 1 = 60 and leaves 67.
    const std::size_t taken = utf16_length(base) + 1;
    // The sizes are unsigned, so a base that fills the limit must give 0 here instead of wrapping
    // to a huge room.
    const std::size_t room = taken >= kTooltipUnits ? 0 : kTooltipUnits - taken;
    if (room < kLeastRoom) return std::string(base);
    if (utf16_length(*status_line) <= room) return fmt::format("{}\n{}", base, *status_line);
    return fmt::format("{}\n{}…", base, cut_to_fit(*status_line, room));
}

std::string tray_tooltip(const Closing& closing) {
    if (auto reason = closing.pending_reason()) return fmt::format("Tickreel quits once {}", *reason);
    const auto base = closing.not_recording.load() ? kStoppedBase : kRecordingBase;
    const auto line = closing.status_line();
    return compose_tooltip(base, line ? std::optional<std::string_view>(*line) : std::nullopt);
}

std::function<void(const std::string&)> tooltip_setter(std::shared_ptr<const Closing> closing) {
    // The closure shares ownership, so the state lives at least as long as whoever holds the
    // setter.
    return [closing = std::move(closing)](const std::string& text) { closing->set_tooltip(text); };
}

std::function<std::string()> normal_tooltip_reader(std::shared_ptr<const Closing> closing) {
    return [closing = std::move(closing)] { return tray_tooltip(*closing); };
}

void set_tray_recording(Closing& closing, bool stopped) {
    // The new state is stored before tray_tooltip reads it. While a quit is pending the tooltip
    // still shows that quit's reason.
    if (closing.not_recording.exchange(stopped) == stopped) return;
    closing.set_tooltip(tray_tooltip(closing));
}

std::string tray_notice_text(bool not_recording) {
    if (not_recording)
        return "Tickreel is still running, here in the tray, but not recording. Right-click it for Start recording or "
               "Quit.";
    return "Tickreel is still recording, here in the tray. Right-click it for Quit.";
}

std::optional<std::string> wait_reason(const state::AppState& state, const state::FootageGate& gate, bool exporting) {
    using state::Hold;
    if (auto held =
            gate.first({{Hold::moving, "the recordings are moved"}, {Hold::install_started, "the update is installed"}}))
        return std::string(*held);
    if (exporting) return "the export is done";
    if (gate.holds(Hold::deleting)) return "the footage is deleted";
    if (state.saving.load() != 0) return "the clip is saved";
    return std::nullopt;
}

CloseStep decide_close(state::CloseAction action, bool work_running) {
    switch (action) {
        case state::CloseAction::Ask:
            return CloseStep::AskViewer;
        case state::CloseAction::Tray:
            return CloseStep::ToTray;
        case state::CloseAction::Quit:
            break;
    }
    // Only Quit gets here; running work puts the quit off but doesn't cancel it.
    return work_running ? CloseStep::QuitWhenIdle : CloseStep::QuitNow;
}

Result<state::CloseAction> answer_close(state::AppState& state, std::string_view choice, bool remember) {
    const auto action = state::parse_close_action(choice);
    // "Ask" may parse as a setting, but it doesn't answer the question.
    if (!action || *action == state::CloseAction::Ask)
        return fail(fmt::format("\"{}\" isn't an answer (\"tray\" or \"quit\")", choice));
    if (!remember) return *action;
    constexpr std::array<std::string_view, 1> keys{"closeAction"};
    auto stored = state::store_settings(
        state, [&](state::Config& c) { c.close_action = *action; }, keys, state::OnFailure::KeepNew,
        state::WriteWhen::Always);
    // A failed save is only logged: the choice still holds for this close.
    if (!stored) {
        state::write_log_line("Couldn't save what closing the window does: " + error_text(stored.error()));
    } else {
        state::write_log_line(*action == state::CloseAction::Quit ? "Closing the window now quits"
                                                                  : "Closing the window now keeps it in the tray");
    }
    return *action;
}

}  // namespace tickreel::closing
