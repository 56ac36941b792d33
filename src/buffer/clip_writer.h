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
#include "buffer/clip_files.h"
#include "buffer/clip_notices.h"
#include "buffer/clips.h"
#include "buffer/replay_data_pending.h"
#include "state/app_state.h"
#include "state/audio_streams.h"
#include "state/ffmpeg_location.h"
#include "state/journal/event_journal.h"
#include "state/footage_gate.h"
#include "state/journal/marks.h"

namespace tickreel::clips {

// A clip written, for its replay data.
struct SavedClip {
    std::filesystem::path path;
    std::vector<buffer::SnapshotSegment> segments;
    double start_secs = 0;  // its first picture, into the first segment
    double length_secs = 0;
    std::string title;
    bool highlight = false;
    std::int64_t focus_ms = 0;
};

// What the clips thread reads and changes; start-up makes them. The functions may be left empty.
struct ClipParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<buffer::IndexCell> index;
    std::shared_ptr<PendingClips> clips;
    std::shared_ptr<state::AudioStreams> audio_streams;
    std::shared_ptr<const state::EventJournal> journal;
    std::shared_ptr<Notices> notices;
    std::shared_ptr<const state::FootageGate> gate;
    std::shared_ptr<const state::FfmpegLocation> ffmpeg;  // null: no FFmpeg
    // The clip's replay data, written once the clip is in place.
    std::function<void(const SavedClip&)> write_replay_data;
    // Where a clip is marked while its replay data is being written, for sharing to wait on; null: nowhere.
    std::shared_ptr<buffer::PendingReplayData> replay_data_pending;
    ClockRef clock;

    std::optional<std::filesystem::path> ffmpeg_path() const { return ffmpeg ? ffmpeg->ffmpeg_path() : std::nullopt; }
};

// The window a clip takes and the run it keeps.
struct ClipSpan {
    std::vector<buffer::SnapshotSegment> segments;  // of one run, in order
    std::int64_t from_ms = 0;
    std::int64_t to_ms = 0;
};

// Chooses a clip's footage: its window over the index, its run's segments and their span; the
// error is the failure's sentence.
Result<ClipSpan> choose_footage(const buffer::BufferIndex& index, const PendingClip& clip);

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
