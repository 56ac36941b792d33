// The server module's own routes: the live timeline, the snapshots' playlists and the footage files. The
// rest of the program's routes come in as route groups from their modules.
#pragma once

#include "server/router.h"
#include "server/timeline.h"

namespace tickreel::server {

void add_core_routes(RouteTable& table, LiveTimelineParts parts);

}  // namespace tickreel::server
