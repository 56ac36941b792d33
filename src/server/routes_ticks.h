// GET /api/tick-edges: the game-tick edges of up to 20 s of a snapshot, found by the tick finder.
#pragma once

#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

void add_tick_edges_route(RouteTable& table, const Subsystems& parts);

}  // namespace tickreel::server
