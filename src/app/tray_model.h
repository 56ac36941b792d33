// What the tray shows, worked out without the toolkit: the menu's entries for the recording state, and
// the update entry, Quit text and status line for the updater's status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "state/recording.h"
#include "update/status.h"

namespace tickreel::tray {

enum class EntryKind { Item, Check, Separator };

struct MenuEntry {
    std::string id;  // empty for a separator
    EntryKind kind = EntryKind::Item;
    std::string text;
    bool enabled = true;
    bool checked = false;

    bool operator==(const MenuEntry&) const = default;
};

// The texts of the pause and stop entries for a recording state, and whether pause can be chosen.
struct RecordingEntries {
    std::string pause;
    bool pause_enabled = true;
    std::string stop;
};
RecordingEntries recording_entries(state::RecordingState state);

// The ten entries of the menu, in order.
std::vector<MenuEntry> menu_entries(state::RecordingState state, bool starts_at_login);

// What the pause and stop entries do, by the text they show.
state::RecordingState pause_entry_target(std::string_view shown);
state::RecordingState stop_entry_target(std::string_view shown);

// One pass of the tray status task: the update entry (none: out of the menu), the Quit text and the
// status line the tooltip shows as its second line.
struct UpdateEntry {
    std::string text;
    bool enabled = true;
    bool operator==(const UpdateEntry&) const = default;
};
struct StatusPass {
    std::string quit_text = "Quit";
    std::optional<UpdateEntry> update;
    std::optional<std::string> status_line;
    bool operator==(const StatusPass&) const = default;
};
StatusPass status_pass(const update::UpdateStatus& status);

// A version text as the menu shows it: past 24 characters, its first 23 and "…".
std::string shown_version(std::string_view version);

}  // namespace tickreel::tray
