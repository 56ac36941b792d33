// The share routes: POST /api/share/start, /api/share/cancel, /api/share/limits, /api/share/sound;
// GET /api/share/status, /api/share/fit and /api/shares; POST /api/shares/{id}/delete and /open.
#pragma once

#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

// Answers 503 to every share route when `parts.share` is null.
void add_share_routes(RouteTable& table, const Subsystems& parts);

}  // namespace tickreel::server
