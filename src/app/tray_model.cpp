/*
 * Decides what the tray's entries say and which can be chosen, without touching a widget.
 * Recording state and update status go in, and plain values with texts and flags come out for the
 * tray to apply. The pause and stop entries also work backwards: the text the user saw is turned
 * into the state that was asked for, so those texts must stay the same in both directions.
 */
#include "app/tray_model.h"

#include <fmt/format.h>

#include "base/text.h"
#include "update/version.h"

namespace tickreel::tray {

namespace {

constexpr std::string_view kEllipsis = "…";
constexpr std::size_t kLongestVersion = 24;
// One less than the longest, which leaves room for the ellipsis: a cut version is again 24
// characters long.
constexpr std::size_t kCutVersion = 23;

// Adds nothing to a text that already ends in one, such as a version that was cut at its end.
std::string with_ellipsis(std::string text) {
    if (!text.ends_with(kEllipsis)) text += kEllipsis;
    return text;
}

// Whether the status tells of a version at all: none, or the one the user skipped, tells nothing.
bool tells_of_version(const update::UpdateStatus& status) {
    if (!status.version) return false;
    return !(status.skipped && update::same_version(*status.skipped, *status.version));
}

}  // namespace

// Stopped leaves the switch and shares the last return with a value outside the enum, so the
// function always has an answer.
RecordingEntries recording_entries(state::RecordingState state) {
    switch (state) {
        case state::RecordingState::Recording:
            return {"Pause recording", true, "Stop recording"};
        case state::RecordingState::Paused:
            return {"Resume recording", true, "Stop recording"};
        case state::RecordingState::Stopped:
            break;
    }
    return {"Not recording", false, "Start recording"};
}

// The ids are what the tray finds its widgets by and what a choice reports; changing one here
// means changing it there. The separator can't be chosen and has no id.
std::vector<MenuEntry> menu_entries(state::RecordingState state, bool starts_at_login) {
    const auto recording = recording_entries(state);
    return {
        {"open", EntryKind::Item, "Open replay"},
        {"mark", EntryKind::Item, "Mark this moment"},
        {"pause", EntryKind::Item, recording.pause, recording.pause_enabled},
        {"stop", EntryKind::Item, recording.stop},
        {"clips", EntryKind::Item, "Open clips folder"},
        {"autostart", EntryKind::Check, "Start at login", true, starts_at_login},
        {"diagnostics", EntryKind::Item, "Copy diagnostics"},
        {"feedback", EntryKind::Item, "Send feedback…"},
        {"", EntryKind::Separator, ""},
        {"quit", EntryKind::Item, "Quit"},
    };
}

// Goes by the text that was on show, not by the state now, so a click does what the user read even
// if recording changed in between. The text must match recording_entries letter for letter;
// anything else means pause.
state::RecordingState pause_entry_target(std::string_view shown) {
    return shown == "Resume recording" ? state::RecordingState::Recording : state::RecordingState::Paused;
}

state::RecordingState stop_entry_target(std::string_view shown) {
    return shown == "Start recording" ? state::RecordingState::Recording : state::RecordingState::Stopped;
}

// Counts Unicode characters, not bytes, so a cut never splits one. 24 characters stay whole; 30
// become the first 23 and an ellipsis.
std::string shown_version(std::string_view version) {
    if (text::count_scalars(version) <= kLongestVersion) return std::string(version);
    std::string cut;
    std::size_t i = 0;
    // Can't run past the end: only texts of more than 24 characters get here.
    for (std::size_t n = 0; n < kCutVersion; ++n) text::append_utf8(cut, text::next_scalar(version, i));
    return cut + std::string(kEllipsis);
}

// Starts from the defaults and fills in just what the state calls for. Version 1.4.0, ready and
// set to install on quit, gives "Update to 1.4.0…", "Quit and install 1.4.0" and "Update 1.4.0 is
// ready: installs when you quit".
StatusPass status_pass(const update::UpdateStatus& status) {
    using update::UpdateState;
    StatusPass pass;
    if (!tells_of_version(status)) return pass;
    const auto v = shown_version(*status.version);
    auto item = [&](std::string_view format, bool enabled = true) {
        // The format arrives as a parameter, so fmt can't check it while compiling; fmt::runtime
        // says so. Each one passed needs exactly the one place for the version.
        pass.update = UpdateEntry{with_ellipsis(fmt::format(fmt::runtime(format), v)), enabled};
    };
    auto line = [&](std::string_view format) { pass.status_line = fmt::format(fmt::runtime(format), v); };
    switch (status.state) {
        case UpdateState::Available:
            if (status.portable) {
                item("Download version {}");
                line("Version {} is out: download it from the site");
            } else {
                item("Update to {}");
                line("Update {} is out: open the replay to update");
            }
            break;
        case UpdateState::Ready:
            item("Update to {}");
            if (status.install_on_quit) {
                pass.quit_text = fmt::format("Quit and install {}", v);
                line("Update {} is ready: installs when you quit");
            } else {
                line("Update {} is out: open the replay to update");
            }
            break;
        case UpdateState::Downloading:
            // Shown but greyed out, as the update is already under way.
            item("Updating to {}", false);
            pass.status_line = with_ellipsis(fmt::format("Updating to {}", v));
            break;
        case UpdateState::Installing:
            // Sets no status line, so that field keeps its default.
            item("Installing {}", false);
            break;
        case UpdateState::Failed:
            item("Update to {}");
            line("Update {} failed: open the replay to try again");
            break;
        // Other states have nothing to offer, even with a version known: no entry, so the tray
        // takes a shown one out.
        default:
            break;
    }
    return pass;
}

}  // namespace tickreel::tray
