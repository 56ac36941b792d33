// The kill history's routes: every boss's progress, one boss's kills with their footage, and the raid
// splits of the footage being watched.
#pragma once

#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

void add_history_routes(RouteTable& table, const Subsystems& parts);

}  // namespace tickreel::server
