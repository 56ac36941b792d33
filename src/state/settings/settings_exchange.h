// The settings as the viewer sees and changes them: its 33 keys, a change checked and merged into a
// copy of the current record, and the checks a hotkey text must pass before it is stored.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "state/settings/config.h"
#include "state/settings/shortcut.h"

namespace tickreel::state {

// Shortcuts other programs rely on; no hotkey setting may take one.
extern const std::array<std::string_view, 11> RESERVED_SHORTCUTS;

// What a settings change writes into config.json: the viewer's keys and the clips folder.
std::span<const std::string_view> settings_saved_keys();

// The 33 members of VIEWER_KEYS; all null when the record can't be turned into JSON. Never fails.
nlohmann::json viewer_settings(const Config& record);

// A change sent by the viewer, checked and merged into a copy of `current`: the complete new record
// with hotkeys trimmed and numbers clamped, or one sentence for the user. `current` is not changed.
Result<Config> apply_settings_json(const Config& current, const nlohmann::json& change);

// The hotkey text read as a shortcut that may be registered, or the sentence saying why not, with
// `example` as the suggestion.
Result<Shortcut> check_hotkey(std::string_view text, std::string_view example);

}  // namespace tickreel::state
