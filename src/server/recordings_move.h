// The recordings move as the server runs it: the guard that keeps footage routes out while a move
// runs, and the "move" thread that waits for the recordings to be free and moves them.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/clock.h"
#include "buffer/buffer.h"
#include "export/job.h"
#include "kept/kept_library.h"
#include "server/snapshot_registry.h"
#include "state/app_state.h"
#include "state/folders/move.h"
#include "ticks/cache.h"

namespace tickreel::server {

// What the move reads and points at the new folder: the buffer index and the saved library, the snapshots and
// tick edges taken from the recordings (and the tick finder's permit, a reader to wait for), and the export slot,
// whose running export keeps its saved replay from the library's trim.
struct MoveParts {
    std::shared_ptr<buffer::IndexCell> buffer_index;
    std::shared_ptr<kept::LibraryCell> kept_library;
    std::shared_ptr<SnapshotRegistry> snapshots;
    std::shared_ptr<ticks::TickState> ticks;
    std::shared_ptr<const export_::Exports> exports;
};

// Points the buffer index and the saved library at the recordings in `recordings`, and forgets the
// snapshots and tick edges taken from the old folder.
void switch_recordings(const MoveParts& parts, const std::filesystem::path& recordings);

// Trims the saved library to its size limit, sparing the saved replay a running export reads.
void enforce_kept_limit(state::AppState& state, const MoveParts& parts);

struct MoveWait {
    std::chrono::milliseconds limit{15'000};  // for the recorder, readers and saves to let go
    std::chrono::milliseconds poll{100};
};

// The "move" thread: trims the library first when its limit changed, waits for the recordings to be
// free, finishes an earlier move, then moves them and records the outcome in the move status.
void move_recordings_thread(const folders::MovePlan& plan, state::AppState& state, const MoveParts& parts,
                            folders::MoveGuard guard, bool kept_changed, const MoveWait& wait = {},
                            const folders::MoveSeams& seams = {});

}  // namespace tickreel::server
