// POST /api/buffer/delete: deleting a stretch of the rolling buffer, everything before the playhead or
// all of it, kept apart from saves, thumbnails and the tick-edge search.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/clock.h"
#include "base/job_pool.h"
#include "buffer/buffer.h"
#include "buffer/footage_delete.h"
#include "clips/clips.h"
#include "drawings/drawings_store.h"
#include "export/job.h"
#include "pvm/analyses.h"
#include "kept/kept_jobs.h"
#include "server/router.h"
#include "server/snapshot_registry.h"
#include "state/app_state.h"
#include "state/footage_gate.h"
#include "state/storage/event_journal.h"
#include "ticks/cache.h"

namespace tickreel::server {

// What a deletion reads and changes: the snapshot it names, the gate, export and readers it waits on, the buffer
// with the journal, pending saves and clips, drawings and analyses that follow its footage, and the pool it runs in.
struct FootageRouteParts {
    // The buffer's folder, the count of saves running and the thumbnails' permits.
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<SnapshotRegistry> snapshots;
    std::shared_ptr<state::FootageGate> gate;
    std::shared_ptr<const export_::Exports> exports;
    std::shared_ptr<ticks::TickState> ticks;
    std::shared_ptr<buffer::IndexCell> buffer_index;
    std::shared_ptr<storage::EventJournal> journal;
    std::shared_ptr<kept::PendingSaves> pending_keeps;
    std::shared_ptr<clips::PendingClips> pending_clips;
    std::shared_ptr<drawings::Drawings> drawings;
    std::shared_ptr<pvm::Caches> pvm;
    std::shared_ptr<JobPool> jobs;
    ClockRef clock;
};

// The deletion job: its refusals, the wait for the footage readers (both thumbnail permits, then the
// tick finder's) of at most `readers_limit`, then the deletion and what it drops beyond the buffer: the
// journal's state events thinned, the cached analyses, the saves and clips waiting for that footage, and the
// drawings on it.
StatusAnswer delete_footage_job(const FootageRouteParts& parts, const buffer::DeleteSelection& selection,
                                std::chrono::milliseconds readers_limit = std::chrono::seconds(10));

void add_footage_routes(RouteTable& table, FootageRouteParts parts);

}  // namespace tickreel::server
