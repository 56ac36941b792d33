// The kill history's routes: every boss's progress, one boss's kills with their footage, and the raid
// splits of the footage being watched.
#pragma once

#include <memory>

#include "base/clock.h"
#include "base/job_pool.h"
#include "buffer/buffer.h"
#include "history/raid_splits.h"
#include "server/router.h"

namespace tickreel::server {

// What the kill history's routes read: the splits' parts (the journal, the kill history, the saved library and
// the saved replays' splits), the buffer a boss's kills are looked up in, and the pool the splits run in.
struct HistoryRouteParts {
    splits::SplitsParts splits;
    std::shared_ptr<buffer::IndexCell> buffer_index;
    std::shared_ptr<JobPool> jobs;
    ClockRef clock;
};

void add_history_routes(RouteTable& table, HistoryRouteParts parts);

}  // namespace tickreel::server
