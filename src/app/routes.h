// The route groups of the modules above the server, gathered for the server's route table.
#pragma once

#include <vector>

#include <memory>

#include "capture/mic_meter.h"
#include "intake/dink_webhook.h"
#include "server/router.h"
#include "server/subsystems.h"
#include "state/load.h"

namespace tickreel::main {

// `recent_dink` must live as long as the server; the Dink route keeps the event records it writes to.
std::vector<server::RouteGroup> route_groups(dink::RecentDinkKeys& recent_dink, const server::Subsystems& parts,
                                             const state::EventRecords& events, std::shared_ptr<audio::MicMeter> meter);

}  // namespace tickreel::main
