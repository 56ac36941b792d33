// The fight analysis routes: a kill's fight report beside the earlier kills, a death's last ten game
// ticks, the NPC attacks with their prayer verdicts, and each fight's worst moments.
#pragma once

#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

void add_pvm_routes(RouteTable& table, const Subsystems& parts);

}  // namespace tickreel::server
