// The fight analysis routes: a kill's fight report beside the earlier kills, a death's last ten game
// ticks, the NPC attacks with their prayer verdicts, and each fight's worst moments.
#pragma once

#include <memory>

#include "base/clock.h"
#include "base/job_pool.h"
#include "pvm/analyses.h"
#include "server/router.h"

namespace tickreel::server {

// What the fight analysis routes read: the analyses' parts (the journal, the saved library and the cached
// analyses) and the pool they run in.
struct PvmRouteParts {
    pvm::PvmParts pvm;
    std::shared_ptr<JobPool> jobs;
    ClockRef clock;
};

void add_pvm_routes(RouteTable& table, PvmRouteParts parts);

}  // namespace tickreel::server
