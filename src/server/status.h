// GET /api/status: the program's running state as the viewer polls it every 2 s.
// This first form answers the keys whose sources exist; the library, jobs and update keys join it as
// their modules land.
#pragma once

#include <nlohmann/json.hpp>

#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::state {
struct AppState;
}

namespace tickreel::server {

nlohmann::json status_json(state::AppState& state, const Subsystems& parts);

void add_status_route(RouteTable& table, const Subsystems& parts);

}  // namespace tickreel::server
