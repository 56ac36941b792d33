/*
 * Runs the storage round from the recorder's own passes, so a round that is due waits for the end
 * of a pass.
 */
#include "capture/pass_work.h"

namespace tickreel::recorder {

namespace {

constexpr std::int64_t kStorageRoundMs = 10'000;

}  // namespace

StorageRounds::StorageRounds(std::shared_ptr<state::AppState> app, std::shared_ptr<buffer::IndexCell> index,
                             std::shared_ptr<folders::DriveStatus> drive, buffer::StorageParts parts,
                             const Clock& clock)
    : app_(std::move(app)),
      index_(std::move(index)),
      drive_(std::move(drive)),
      parts_(std::move(parts)),
      clock_(clock) {}

void StorageRounds::round() { buffer::storage_round(*app_, *index_, *drive_, parts_, clock_); }

void StorageRounds::loop_started() {
    last_ms_ = clock_.steady_ms();
    round();
}

void StorageRounds::pass_ended(bool) {
    const std::int64_t now = clock_.steady_ms();
    // The first pass after a hold only restarts the count: released at 60 000 ms, the next round
    // comes with the first pass later than 70 000.
    if (held_) {
        held_ = false;
        last_ms_ = now;
        return;
    }
    if (now - last_ms_ <= kStorageRoundMs) return;
    // Noted before the round, so the round's own duration counts towards the interval.
    last_ms_ = now;
    round();
}

}  // namespace tickreel::recorder
