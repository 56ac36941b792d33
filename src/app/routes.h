// The route groups of the modules above the server, gathered for the server's route table.
#pragma once

#include <vector>

#include "intake/dink_webhook.h"
#include "server/router.h"
#include "state/load.h"

namespace tickreel::main {

// `recent_dink` must live as long as the server; the routes keep the event records they use.
std::vector<server::RouteGroup> route_groups(dink::RecentDinkKeys& recent_dink, const state::EventRecords& events);

}  // namespace tickreel::main
