/*
 * Keeps a running total of removals and the latest 64 batches, so that a reader's mark is checked
 * against just the batches that ended after it.
 */
#include "state/storage/removal_log.h"

#include <algorithm>

namespace tickreel::storage {

void RemovalLog::note(std::uint64_t count, std::int64_t newest_ts, std::uint64_t added_by) {
    if (count == 0) return;
    total_ += count;
    batches_.push_back({total_, count, newest_ts, added_by});
    if (batches_.size() > kKept) batches_.pop_front();
}

bool RemovalLog::only_old_since(const JournalMark& since, std::int64_t before) const {
    if (since.removed > total_) return false;
    if (since.removed == total_) return true;
    // If the oldest kept batch took 10 and brought the total to 100, a mark of 90 can be judged,
    // one of 89 can't.
    if (batches_.empty() || batches_.front().total_after - batches_.front().count > since.removed) return false;
    return std::all_of(batches_.begin(), batches_.end(), [&](const Batch& batch) {
        return batch.total_after <= since.removed || (batch.newest_ts < before && batch.added_by <= since.added);
    });
}

}  // namespace tickreel::storage
