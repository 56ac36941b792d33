// GET /api/live/stream: the live view's never-ending answer, served by the capture's live module.
#pragma once

#include <memory>

#include "capture/live.h"
#include "server/router.h"

namespace tickreel::server {

void add_live_route(RouteTable& table, std::shared_ptr<live::LiveView> view);

}  // namespace tickreel::server
