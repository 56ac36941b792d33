// The share routes: POST /api/share/start, /api/share/cancel, /api/share/limits, /api/share/sound;
// GET /api/share/status, /api/share/fit and /api/shares; POST /api/shares/{id}/delete and /open.
#pragma once

#include <memory>

#include "base/job_pool.h"
#include "capture/ffmpeg_setup.h"
#include "server/router.h"
#include "server/snapshot_registry.h"
#include "share/job.h"

namespace tickreel::server {

// What the share routes read: sharing's own parts, the pool their blocking work runs in, and the timelines'
// snapshots and FFmpeg that a fit reads.
struct ShareRouteParts {
    std::shared_ptr<const share::ShareParts> share;
    std::shared_ptr<JobPool> jobs;
    std::shared_ptr<SnapshotRegistry> snapshots;
    std::shared_ptr<const state::FfmpegCell> ffmpeg;
};

void add_share_routes(RouteTable& table, const ShareRouteParts& parts);

}  // namespace tickreel::server
