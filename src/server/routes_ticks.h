// GET /api/tick-edges: the game-tick edges of up to 20 s of a snapshot, found by the tick finder.
#pragma once

#include <filesystem>
#include <functional>

#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

// What the route asks of subsystems that may not exist yet; an empty one answers "no".
struct TickRouteChecks {
    std::function<bool()> footage_deleting;                             // a deletion of buffer footage runs
    std::function<bool()> recordings_moving;                            // the recordings are being moved
    std::function<bool(const std::filesystem::path&)> is_entry_folder;  // a file of a friend's saved replay
};

void add_tick_edges_route(RouteTable& table, const Subsystems& parts, TickRouteChecks checks);

}  // namespace tickreel::server
