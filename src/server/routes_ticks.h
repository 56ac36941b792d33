// GET /api/tick-edges: the game-tick edges of up to 20 s of a snapshot, found by the tick finder.
#pragma once

#include <functional>

#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

// Whether the recordings are being moved; an empty hook answers "no".
struct TickRouteChecks {
    std::function<bool()> recordings_moving;
};

void add_tick_edges_route(RouteTable& table, const Subsystems& parts, TickRouteChecks checks);

}  // namespace tickreel::server
