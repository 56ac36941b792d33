// POST /dink: Dink's webhook, read here and handed to the intake's handler.
#pragma once

#include <memory>

#include "base/clock.h"
#include "intake/dink_webhook.h"
#include "server/router.h"

namespace tickreel::server {

// `recent` and `clock` must live as long as the server; the route keeps the door its events go through.
void add_dink_route(RouteTable& table, dink::RecentDinkKeys& recent, std::shared_ptr<const storage::GameEvents> events,
                    const Clock& clock);

}  // namespace tickreel::server
