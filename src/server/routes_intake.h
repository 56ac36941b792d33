// POST /dink: Dink's webhook, read here and handed to the intake's handler.
#pragma once

#include "intake/dink_webhook.h"
#include "server/router.h"

namespace tickreel::server {

// `recent` must live as long as the server.
void add_dink_route(RouteTable& table, dink::RecentDinkKeys& recent);

}  // namespace tickreel::server
