// POST /api/export, /api/export/cancel, /api/reveal and /api/ffmpeg/retry: starting an export of a
// stretch of a snapshot and stopping it, showing a saved file in its folder, and looking for FFmpeg again.
#pragma once

#include <functional>
#include <memory>

#include "base/job_pool.h"
#include "export/parts.h"
#include "server/late_opens.h"
#include "server/router.h"
#include "server/snapshot_registry.h"

namespace tickreel::server {

struct ExportRouteHooks {
    // The FFmpeg set-up's Retry: whether it started a download. Empty: nothing is retried.
    std::function<bool()> retry_ffmpeg;
};

// What the export routes read: the exports' parts and their one job slot (the parts' state names the clips folder
// a reveal shows), the snapshots an export is cut from, the pool the FFmpeg retry runs on, and the watch of
// reveals whose opener runs on.
struct ExportRouteParts {
    std::shared_ptr<const export_::ExportParts> exporting;
    std::shared_ptr<SnapshotRegistry> snapshots;
    std::shared_ptr<JobPool> jobs;
    // Where a reveal's opener still running at its verdict is watched on.
    std::shared_ptr<LateOpens> late_opens;
};

void add_export_routes(RouteTable& table, ExportRouteParts parts, ExportRouteHooks hooks = {});

}  // namespace tickreel::server
