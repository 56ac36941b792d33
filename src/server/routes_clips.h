// POST /api/clips/last (save the last seconds) and POST /api/clip (save a stretch of a timeline).
#pragma once

#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

// Without a clip writer in `parts` (a test's bare server) both routes answer 503.
void add_clip_routes(RouteTable& table, const Subsystems& parts);

}  // namespace tickreel::server
