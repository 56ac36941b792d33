// POST /dink: Dink's webhook, read here and handed to the intake's handler.
#pragma once

#include <memory>

#include "intake/dink_webhook.h"
#include "server/router.h"

namespace tickreel::server {

// `recent` must live as long as the server; the route keeps what the auto-save rules write to.
void add_dink_route(RouteTable& table, dink::RecentDinkKeys& recent, kept::RuleParts rules);

}  // namespace tickreel::server
