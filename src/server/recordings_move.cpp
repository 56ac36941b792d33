/*
 * Carries out a move of the recordings folder once nothing uses it, and points the running program
 * at the new place. move_recordings_thread applies the kept limit if asked, waits for the
 * recorder, readers, saves and imports to be done, then runs the recovery of an earlier move and
 * the new move as one step. The move calls switch_recordings through its seams to swap the index
 * and library. Each way out finishes the move's id once, with a message when it failed.
 */
#include "server/recordings_move.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "base/named_thread.h"
#include "state/core/log.h"

namespace tickreel::server {

namespace {

namespace fs = std::filesystem;

// Sizes are logged in units of 1024³ bytes: 1610612736 bytes reads as 1.5 GB.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Probes only: each permit is taken and given back at once, so nothing is held while the move runs.
bool readers_free(state::AppState& state, const MoveParts& parts) {
    auto& thumbnails = state.thumbnail_permits;
    // Asking for the whole total at once succeeds only while no permit is out, and the zero wait
    // keeps the probe from holding up the poll.
    if (!thumbnails.take_within(thumbnails.total(), std::chrono::milliseconds(0))) return false;
    thumbnails.give_back(thumbnails.total());
    if (!parts.ticks->permit.try_acquire()) return false;
    parts.ticks->permit.release();
    return true;
}

// The recorder's flag is tested first, so the readers' permits aren't touched while it still runs.
bool recordings_free(state::AppState& state, const MoveParts& parts) {
    return state.standing_still.load() && readers_free(state, parts) && state.saving.load() == 0 &&
           state.importing.load() == 0;
}

// Reads the counters afresh after the wait has run out; when both a save and an import are under
// way, the save is named.
std::string why_not_free(const state::AppState& state) {
    if (state.saving.load() > 0) return "A clip or replay is being saved; move the recordings once it's done";
    if (state.importing.load() > 0) return "A friend's replay is being imported; move the recordings once it's done";
    return "The recorder didn't stop; try again";
}

// The clock the recordings' index keeps, which the move keeps too.
const Clock& index_clock(const MoveParts& parts) {
    return *parts.buffer_index->with([](const buffer::BufferIndex& in_use) { return in_use.clock; });
}

bool wait_until_free(state::AppState& state, const MoveParts& parts, const MoveWait& wait) {
    const auto deadline = index_clock(parts).deadline_in(wait.limit);
    // The state is looked at before the deadline, so even a limit of zero gets one try.
    while (!recordings_free(state, parts)) {
        if (deadline.passed()) return false;
        pause_for(wait.poll);
    }
    return true;
}

void log_start(const folders::MovePlan& plan) {
    state::write_log_line(fmt::format("Moving the recordings from {} to {} ({} {:.1f} GB)", plan.from.string(),
                                      plan.to.string(), plan.same_volume ? "renaming" : "copying",
                                      static_cast<double>(plan.total_bytes) / kGiB));
    // Renaming within a volume leaves existing hard links as they are, so the warning matters only
    // when copying.
    if (!plan.same_volume && !plan.links_ok) {
        state::write_log_line(fmt::format(
            "{} has no hard links (FAT32 or exFAT?): saved replays there take space of their own", plan.to.string()));
    }
}

}  // namespace

// The new index is opened before the old one is touched, and with the same clock, so the swap
// itself is only an assignment. Snapshots and cached ticks go last: cleared sooner, they could be
// filled again from the old index or library.
void switch_recordings(const MoveParts& parts, const fs::path& recordings) {
    auto index = buffer::BufferIndex::open(recordings / "buffer", index_clock(parts));
    parts.buffer_index->with([&](buffer::BufferIndex& in_use) {
        // The viewer may be showing footage that moved: its hold still keeps the upkeep from trimming it.
        index.hold_until = in_use.hold_until;
        // Replaces the whole index, so anything to be carried over must be copied into the new one
        // before this line.
        in_use = std::move(index);
    });
    parts.kept_library->replace(kept::load_library(recordings / "kept"));
    parts.snapshots->clear();
    parts.ticks->cache.clear();
}

void enforce_kept_limit(state::AppState& state, const MoveParts& parts) {
    kept::enforce_size_limit(state, *parts.kept_library, *parts.buffer_index, std::nullopt, false,
                             parts.exports->in_use()->folder());
}

namespace {

// Runs under the move's recovery, so no earlier move is finished at the same time.
void move_after_recovery(const folders::MovePlan& plan, state::AppState& state, const MoveParts& parts,
                         folders::Moves& moves, std::uint64_t id, const folders::MoveSeams& seams) {
    // The new move is given the same journal path, so an earlier move has to be finished first. If
    // its journal is still there afterwards, nothing is moved and the id finishes with that
    // reason.
    folders::finish_interrupted_move(state.data_dir, plan.from);
    if (folders::journal_left(state.data_dir)) {
        state::write_log_line("Not moving the recordings: the journal of an earlier move is still there");
        return moves.finish(id, std::string(folders::kEarlierMoveLeft));
    }
    log_start(plan);
    // The caller's seams are const, so a copy takes the switch-over; one the caller had set is
    // replaced.
    auto move_seams = seams;
    move_seams.switch_over = [&parts](const fs::path& recordings) { switch_recordings(parts, recordings); };
    auto moved = folders::move_recordings(plan, folders::journal_path(state.data_dir), moves, id,
                                          state::move_home(state), move_seams);
    if (moved) {
        state::write_log_line(fmt::format("Moved the recordings to {}", plan.to.string()));
    } else {
        state::write_log_line(fmt::format("Couldn't move the recordings: {}", moved.error().message));
    }
    // No message means the move succeeded.
    moves.finish(id, moved ? std::nullopt : std::optional(moved.error().message));
}

}  // namespace

void move_recordings_thread(const folders::MovePlan& plan, state::AppState& state, const MoveParts& parts,
                            folders::MoveGuard guard, bool kept_changed, const MoveWait& wait,
                            const folders::MoveSeams& seams) {
    auto& moves = guard.moves();
    const std::uint64_t id = guard.id();
    // Comes before the move, so the limit works on the index and library of the old folder, not on
    // those switch_recordings puts in their place.
    if (kept_changed) enforce_kept_limit(state, parts);
    // A true left from earlier would let the wait pass at once; cleared here, it counts only when
    // set again after this point.
    state.standing_still.exchange(false);
    if (!wait_until_free(state, parts, wait)) {
        state::write_log_line(
            "Not moving the recordings: the recorder didn't stop, the footage was still being decoded, or a clip "
            "saved");
        // Finishing here leaves the recordings where they were, as neither recovery nor move has
        // begun.
        return moves.finish(id, why_not_free(state));
    }
    moves.run_alone([&] { move_after_recovery(plan, state, parts, moves, id, seams); });
}

}  // namespace tickreel::server
