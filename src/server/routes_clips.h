// POST /api/clips/last (save the last seconds) and POST /api/clip (save a stretch of a timeline).
#pragma once

#include <memory>

#include "base/job_pool.h"
#include "clips/clip_writer.h"
#include "kept/kept_library.h"
#include "server/router.h"
#include "server/snapshot_registry.h"

namespace tickreel::server {

// What the clip routes read. Both hand their work to `writer`, the program's one clip writer; a clip of a
// friend's replay takes that replay's making time and sound titles from its entry in `library`.
struct ClipRouteParts {
    std::shared_ptr<const clips::ClipWriter> writer;
    std::shared_ptr<const kept::LibraryCell> library;
    std::shared_ptr<SnapshotRegistry> snapshots;
    std::shared_ptr<JobPool> jobs;
};

void add_clip_routes(RouteTable& table, ClipRouteParts parts);

}  // namespace tickreel::server
