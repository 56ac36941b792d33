// GET /api/status: the program's running state as the viewer polls it every 2 s, 43 keys in byte order.
#pragma once

#include <nlohmann/json.hpp>

#include "server/router.h"
#include "server/subsystems.h"
#include "state/app_state.h"

namespace tickreel::server {

nlohmann::json status_json(state::AppState& state, const Subsystems& parts);

void add_status_route(RouteTable& table, const Subsystems& parts);

}  // namespace tickreel::server
