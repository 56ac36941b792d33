// GET and POST /api/settings: the settings the viewer shows, and a change of them checked, saved and applied.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/job_pool.h"
#include "base/named_thread.h"
#include "server/recordings_move.h"
#include "server/router.h"
#include "state/app_state.h"
#include "state/footage_gate.h"
#include "update/updates.h"

namespace tickreel::server {

// What the settings routes hand on to other parts of the program. Unset, a move can't start.
struct SettingsHooks {
    // Starts the recordings move's thread; the program keeps it until it ends or the program quits.
    std::function<Status(std::string name, NamedThread::Body body)> start_thread;
};

// What the settings routes read: the application state whose settings and folders they show and change, what a
// recordings move they start reads, the footage gate that holds a move off, the updater that follows
// "installUpdates", and the pool their file work runs in.
struct SettingsRouteParts {
    std::shared_ptr<state::AppState> state;
    MoveParts move;
    std::shared_ptr<const state::FootageGate> gate;
    std::shared_ptr<update::Updates> updates;
    std::shared_ptr<JobPool> jobs;
};

void add_settings_routes(RouteTable& table, SettingsRouteParts parts, SettingsHooks hooks);

// The settings answer: the viewer's settings with the folders in use, what needs a restart, the
// default folders and the move.
nlohmann::json settings_json(const state::AppState& state);

}  // namespace tickreel::server
