// The footage part of a timeline answer: a snapshot's segments written as the answer holds them; and the
// live timeline's whole-buffer snapshot with that text, kept for the next answer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "buffer/buffer.h"
#include "buffer/snapshots.h"

namespace tickreel::server {

// Appends the segment object of a timeline answer; `t` is its offset on the snapshot's timeline.
void append_segment(std::string& out, const buffer::SnapshotSegment& segment, double t);

// The answer's "segments" array of the snapshot.
std::string segments_text(const buffer::Snapshot& snapshot);

// The segments' durations added up, in their order.
double total_duration(const buffer::Snapshot& snapshot);

// The runs the snapshot's segments come from.
std::set<std::string> runs_of(const buffer::Snapshot& snapshot);

// The whole buffer as one version of its index showed it.
struct FootageText {
    std::uint64_t index_version = 0;
    buffer::Snapshot snapshot;  // numbered 0: each answer registers it under a number of its own
    std::string segments;       // the answer's "segments" array
    double duration = 0;
    std::set<std::string> runs;
};

// The live timeline's footage as last written: a page that asks again while the buffer index is
// unchanged (an idle program) gets it without copying and writing every segment again.
class KeptFootageText {
public:
    // The whole buffer as the index showed it at `version`, kept from an earlier answer when it was written
    // at that version, else written afresh from the index as it is now.
    std::shared_ptr<const FootageText> footage_of(buffer::IndexCell& cell, std::uint64_t version);

private:
    std::mutex lock_;
    std::shared_ptr<const FootageText> kept_;
};

}  // namespace tickreel::server
