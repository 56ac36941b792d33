// GET and POST /api/settings: the settings the viewer shows, and a change of them checked, saved and applied.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "server/router.h"
#include "state/app_state.h"

namespace tickreel::server {

// What the settings routes hand on to work that other parts of the program own. An unset hook means
// that work isn't built yet: no move status, moves refused, nothing to tell the updater or the library.
struct SettingsHooks {
    // The recordings move's status as its JSON form, or null.
    std::function<nlohmann::json()> move_status;
    // Starts moving the recordings to the folder: empty on success, else the status and sentence.
    std::function<std::optional<std::pair<int, std::string>>(const std::filesystem::path&)> move_recordings;
    std::function<void()> settings_saved;  // the update's pending version follows "installUpdates"
    std::function<void()> kept_limit_changed;
};

void add_settings_routes(RouteTable& table, SettingsHooks hooks);

// The settings answer: the viewer's settings with the folders in use, what needs a restart, the
// default folders and the move.
nlohmann::json settings_json(const state::AppState& state, const SettingsHooks& hooks);

}  // namespace tickreel::server
