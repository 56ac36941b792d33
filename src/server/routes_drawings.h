// GET and POST /api/drawings: the drawings of the buffer, or of the saved replay named by ?kept=.
#pragma once

#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

void add_drawings_routes(RouteTable& table, const Subsystems& parts);

}  // namespace tickreel::server
