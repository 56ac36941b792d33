// GET and POST /api/settings: the settings the viewer shows, and a change of them checked, saved and applied.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/named_thread.h"
#include "server/router.h"
#include "server/subsystems.h"
#include "state/app_state.h"

namespace tickreel::server {

// What the settings routes hand on to other parts of the program. Unset, a move can't start.
struct SettingsHooks {
    // Starts the recordings move's thread; the program keeps it until it ends or the program quits.
    std::function<Status(std::string name, NamedThread::Body body)> start_thread;
};

void add_settings_routes(RouteTable& table, const Subsystems& parts, SettingsHooks hooks);

// The settings answer: the viewer's settings with the folders in use, what needs a restart, the
// default folders and the move.
nlohmann::json settings_json(const state::AppState& state);

}  // namespace tickreel::server
