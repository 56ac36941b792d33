// The RuneLite check: for the profile RuneLite plays on, the seven set-up steps, warnings about the
// profile, the fix plan and the latest fix that can be undone.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runelite/plan.h"
#include "runelite/plugin_settings.h"
#include "runelite/profiles.h"
#include "runelite/undo_journal.h"
#include "state/app_state.h"

namespace tickreel::runelite {

struct CheckItem {
    std::string text;
    bool ok = false;
};

struct Note {
    std::string text;
    bool warn = false;
};

struct CheckStep {
    std::string id;
    std::string status;  // "set", "notSet" or "cantTell"
    std::vector<CheckItem> items;
    std::vector<Note> notes;
};

std::vector<CheckStep> check_steps(const Settings& settings, std::uint16_t port);
std::vector<CheckStep> cant_tell_steps(const std::string& text);
nlohmann::json steps_json(const std::vector<CheckStep>& steps);

// "Dink turned on" when listed (ok when switched on), else "Dink from the Plugin Hub" (never ok).
CheckItem hub_plugin_item(const Settings& settings, std::string_view hub_name, std::string_view name,
                          std::string_view plugin_key);

// data folder/runelite-backups.
std::filesystem::path backups_folder(const state::AppState& state);

// The newest journal record of the profile's settings file in this RuneLite folder.
std::optional<runelite_setup::UndoRecord> latest_undo(const std::filesystem::path& backups,
                                                      const std::filesystem::path& runelite_folder,
                                                      const Profile& profile);

// The check answer for the profile asked for (or the one RuneLite plays on).
nlohmann::json check_json(const state::AppState& state, const Machine& machine, std::optional<std::int64_t> asked);

// POST /api/runelite/plan: the plan for the profile with the options chosen; a profile that can't be picked
// or read is refused with 409 and its sentence.
std::expected<nlohmann::json, Refusal> plan_json(const state::AppState& state, const Machine& machine,
                                                 std::optional<std::int64_t> asked, const FixOptions& options);

// The seven steps of the profile RuneLite plays on, or steps that can't tell why not (the setup guide's view).
std::vector<CheckStep> current_steps(const state::AppState& state, const Machine& machine);

}  // namespace tickreel::runelite
