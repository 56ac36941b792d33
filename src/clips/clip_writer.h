// The clips thread: cuts each due clip from the buffer once its footage is there (or it has waited
// long enough), into the clips folder or its "Highlights" folder, and tells the log, the viewer and the
// tray how it went. One clip is written at a time across every "clips" thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/thread_set.h"
#include "buffer/buffer.h"
#include "clips/clip_cut.h"
#include "clips/clips.h"

namespace tickreel::clips {

// The window a clip takes and the run it keeps.
struct ClipSpan {
    std::vector<buffer::SnapshotSegment> segments;  // of one run, in order
    std::int64_t from_ms = 0;
    std::int64_t to_ms = 0;
};

// A waiting clip's footage: its window over the index, its run's segments and their span; the error is the
// failure's sentence.
Result<ClipSpan> waiting_clip_span(const buffer::BufferIndex& index, const PendingClip& clip);

class ClipWriter {
public:
    explicit ClipWriter(ClipParts parts);
    ~ClipWriter();
    ClipWriter(const ClipWriter&) = delete;
    ClipWriter& operator=(const ClipWriter&) = delete;

    // Starts a "clips" thread writing `due` (copies of clips marked taken) one by one. On failure the
    // line "Can't start writing clips: …" is logged and every clip is marked not taken again.
    void start(std::vector<PendingClip> due);
    // Writes the clips on the calling thread.
    void write_all(const std::vector<PendingClip>& due);
    const ClipParts& parts() const { return parts_; }

private:
    void write_one(const PendingClip& clip);

    ClipParts parts_;
    std::mutex write_lock_;  // one clip at a time
    ThreadSet threads_;
};

}  // namespace tickreel::clips
