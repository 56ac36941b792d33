// GET /api/tick-edges: the game-tick edges of up to 20 s of a snapshot, found by the tick finder.
#pragma once

#include <memory>

#include "base/job_pool.h"
#include "capture/ffmpeg_setup.h"
#include "kept/kept_library.h"
#include "server/router.h"
#include "server/snapshot_registry.h"
#include "state/app_state.h"
#include "state/footage_gate.h"
#include "ticks/cache.h"

namespace tickreel::server {

// What the tick-edge search reads: the application state's footage and temporary folders, the gate that keeps
// it off footage being moved or deleted, FFmpeg, the snapshot it searches, the tick finder's state, the saved
// library that tells a saved replay's files, and the pool the search runs in.
struct TickEdgesRouteParts {
    std::shared_ptr<const state::AppState> state;
    std::shared_ptr<const state::FootageGate> gate;
    std::shared_ptr<const state::FfmpegCell> ffmpeg;
    std::shared_ptr<SnapshotRegistry> snapshots;
    std::shared_ptr<ticks::TickState> ticks;
    std::shared_ptr<const kept::LibraryCell> kept_library;
    std::shared_ptr<JobPool> jobs;
};

void add_tick_edges_route(RouteTable& table, TickEdgesRouteParts parts);

}  // namespace tickreel::server
