// The saved-replay routes: the library list, keeping a stretch of the buffer, starring and deleting a
// saved replay, opening one as a timeline, and the segments' thumbnails.
#pragma once

#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

void add_kept_routes(RouteTable& table, const Subsystems& parts);

}  // namespace tickreel::server
