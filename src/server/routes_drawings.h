// GET and POST /api/drawings: the drawings of the buffer, or of the saved replay named by ?kept=.
#pragma once

#include <memory>

#include "base/job_pool.h"
#include "drawings/drawing_ops.h"
#include "server/router.h"
#include "state/footage_gate.h"

namespace tickreel::server {

// What the drawings routes read: the drawings with the footage and saved replays they belong to, the recordings
// move that holds off changes, and the pool their file work runs in.
struct DrawingsRouteParts {
    drawings::DrawingsParts work;
    std::shared_ptr<const state::FootageGate> gate;
    std::shared_ptr<JobPool> jobs;
};

void add_drawings_routes(RouteTable& table, DrawingsRouteParts parts);

}  // namespace tickreel::server
