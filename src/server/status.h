// GET /api/status: the program's running state as the viewer polls it every 2 s.
// This first form answers the keys whose sources exist in the application state; the recorder,
// library, jobs and update keys join it as their modules land.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "server/router.h"

namespace tickreel::state {
struct AppState;
class HeardFrom;
}

namespace tickreel::server {

nlohmann::json status_json(state::AppState& state, const state::HeardFrom& heard);

void add_status_route(RouteTable& table, std::shared_ptr<const state::HeardFrom> heard);

}  // namespace tickreel::server
