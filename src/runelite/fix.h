// The fix (the plan's settings written into RuneLite's profile, recorded for its undo) and the undo (what
// the newest fix of the profile changed put back, where the player hasn't changed it since).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "runelite/requests.h"
#include "runelite/settings_change.h"
#include "runelite/setup.h"
#include "state/app_state.h"

namespace tickreel::runelite {

struct UndoEdits {
    std::vector<runelite_setup::SettingsEdit> edits;
    std::vector<std::string> restored;
    std::vector<std::string> kept;
};

// Puts back what still holds the fix's value; from the plug-in list only the names the fix added go.
UndoEdits undo_edits(const runelite_setup::UndoRecord& record, const Settings& settings);

struct ChangeWork {
    const state::AppState& state;
    Setup& setup;
    const Clock& clock;
    runelite_setup::SettingsFiles& files;
};

// POST /api/runelite/fix: {changed, check, warning}, or the status and sentence to answer.
std::expected<nlohmann::json, Refusal> fix_route(const ChangeWork& work, const FixRequest& request);

// POST /api/runelite/undo: {check, kept, restored, warning}, or the status and sentence to answer.
std::expected<nlohmann::json, Refusal> undo_route(const ChangeWork& work, std::optional<std::int64_t> profile);

}  // namespace tickreel::runelite
