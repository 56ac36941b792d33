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
#include "server/subsystems.h"
#include "state/app_state.h"
#include "state/folders/move.h"

namespace tickreel::server {

// Points the buffer index and the saved library at the recordings in `recordings`, and forgets the
// snapshots and tick edges taken from the old folder.
void switch_recordings(const Subsystems& parts, const std::filesystem::path& recordings);

struct MoveWait {
    std::chrono::milliseconds limit{15'000};  // for the recorder, readers and saves to let go
    std::chrono::milliseconds poll{100};
    const Clock* clock = &SystemClock::instance();
};

// The "move" thread: trims the library first when its limit changed, waits for the recordings to be
// free, finishes an earlier move, then moves them and records the outcome in the move status.
void move_recordings_thread(const folders::MovePlan& plan, state::AppState& state, const Subsystems& parts,
                            folders::MoveGuard guard, bool kept_changed, const MoveWait& wait = {},
                            const folders::MoveSeams& seams = {});

}  // namespace tickreel::server
