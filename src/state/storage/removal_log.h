// The journal's removals batch by batch, for a reader that carries on from where it last read: it can take
// just the events added since then only while nothing removed since was one it may still hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace tickreel::storage {

// Where the journal stood for a reader: how many events had been added to it and how many removed, ever.
struct JournalMark {
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    bool operator==(const JournalMark&) const = default;
};

class RemovalLog {
public:
    // A batch of `count` removals; `newest_ts` the latest time among them, and `added_by` an added count by
    // which every one of them had been added.
    void note(std::uint64_t count, std::int64_t newest_ts, std::uint64_t added_by);
    std::uint64_t total() const { return total_; }
    // Whether every removal after `since` took an event older than `before` that had been added by then.
    // False when the batches noted no longer reach back to `since`.
    bool only_old_since(const JournalMark& since, std::int64_t before) const;

private:
    struct Batch {
        std::uint64_t total_after = 0;
        std::uint64_t count = 0;
        std::int64_t newest_ts = 0;
        std::uint64_t added_by = 0;
    };
    // A reader that comes back after this many batches reads everything again.
    static constexpr std::size_t kKept = 64;
    std::deque<Batch> batches_;
    std::uint64_t total_ = 0;
};

}  // namespace tickreel::storage
