// POST /dink: Dink's webhook, read here and handed to the intake's handler.
#pragma once

#include <memory>

#include "intake/dink_webhook.h"
#include "server/router.h"

namespace tickreel::server {

// `recent` must live as long as the server; the route keeps the journal and the sources heard it writes to.
void add_dink_route(RouteTable& table, dink::RecentDinkKeys& recent, std::shared_ptr<state::EventJournal> journal,
                    std::shared_ptr<state::HeardFrom> heard);

}  // namespace tickreel::server
