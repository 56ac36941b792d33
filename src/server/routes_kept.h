// The saved-replay routes: the library list, keeping a stretch of the buffer, starring and deleting a
// saved replay, opening one as a timeline, and the segments' thumbnails.
#pragma once

#include <memory>

#include "buffer/kept_save.h"
#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

// Saving, starring and deleting go through `kept`, made once for the program.
void add_kept_routes(RouteTable& table, const Subsystems& parts, std::shared_ptr<const kept::KeptParts> kept);

}  // namespace tickreel::server
