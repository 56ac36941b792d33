// Deleting chosen segments from the rolling buffer: their files and thumbnails, their index entries
// and index.jsonl lines, and whole run folders left empty. What the footage leaves behind elsewhere
// (timeline events, waiting saves and clips, analyses, drawings) is the caller's to drop, over the
// deleted ranges this answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/snapshots.h"
#include "state/storage/event_upkeep.h"

namespace tickreel::buffer {

// A segment goes when its key is in `in_range`, or, with `all` given, when its key isn't in it (footage
// recorded after the snapshot). Both empty with `all` given: the whole buffer.
using DeleteSelection = SegmentKeys;

struct DeletedFootage {
    double deleted_secs = 0;
    std::uint64_t deleted_bytes = 0;
    bool kept_last = false;       // a run is recorded and its newest indexed segment was chosen
    double not_deleted_secs = 0;  // chosen, but the file couldn't be deleted
    std::optional<std::string> not_deleted_why;  // why, for the player: the first refusal's reason
    double remaining_secs = 0;
    std::vector<storage::TimeRange> ranges;  // program clock; one per stretch deleted one after another
};

bool is_chosen(const DeleteSelection& selection, const SegmentKey& key);

// Runs with the index lock held. A run's learnt clock correction is stored before the segments it was
// learnt from go, so the rest keep their start times. Failures are logged; nothing here fails.
DeletedFootage delete_segments(BufferIndex& index, const DeleteSelection& selection);

}  // namespace tickreel::buffer
