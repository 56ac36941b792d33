// A numbered, frozen list of segments with each one's start offset on the snapshot's timeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "base/shared_list.h"
#include "buffer/buffer.h"

namespace tickreel::buffer {

using KeyList = std::set<SegmentKey>;

// What segment_keys_between hands the footage deletion job: the keys in the window and,
// when the window has no end, the keys of the whole snapshot.
struct SegmentKeys {
    KeyList in_range;
    std::optional<KeyList> all;
};

// Copies share the lists: a copy costs no more than its number.
struct Snapshot {
    std::uint64_t id = 0;
    SharedList<SnapshotSegment> segments;  // timeline order, as the builder passed them
    SharedList<double> t;                  // start offset of each segment in seconds

    // Takes the segments over and works out their offsets once.
    static Snapshot build(std::uint64_t id, std::vector<SnapshotSegment> segments);
    // The same segments under another number.
    Snapshot numbered(std::uint64_t other_id) const;

    // Indices i with t[i] < to and t[i] + dur[i] > from, ascending.
    std::vector<std::size_t> segments_overlapping(double from, double to) const;
    // The first overlapping index and the ones right after it of the same run starting before `to`.
    std::vector<std::size_t> run_segments_overlapping(double from, double to) const;
    // None when nothing overlaps.
    std::optional<SegmentKeys> segment_keys_between(std::optional<double> from, std::optional<double> to) const;
    // Last offset plus last duration; 0 when empty.
    double length_secs() const;
};

}  // namespace tickreel::buffer
