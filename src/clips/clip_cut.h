// Cutting one clip, for both who cut them: the clips thread and the range-clip route. Each chooses its
// span; `place_clip` puts its file by one rule for both; the cut copies the footage into that file and writes
// the clip's replay data, announced as pending from before the copy until it is written, however either ends.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "buffer/buffer.h"
#include "clips/clip_files.h"
#include "clips/clip_notices.h"
#include "clips/clips.h"
#include "clips/replay_data_pending.h"
#include "state/app_state.h"
#include "state/audio_streams.h"
#include "state/ffmpeg_cell.h"
#include "state/footage_gate.h"
#include "state/storage/event_journal.h"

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

// What the clips thread and the range-clip route read and change; start-up makes them. The functions may be
// left empty.
struct ClipParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<buffer::IndexCell> index;
    std::shared_ptr<PendingClips> clips;
    std::shared_ptr<state::AudioStreams> audio_streams;
    std::shared_ptr<const storage::EventJournal> journal;
    std::shared_ptr<Notices> notices;
    std::shared_ptr<const state::FootageGate> gate;
    std::shared_ptr<const state::FfmpegCell> ffmpeg;  // null: no FFmpeg
    // The clip's replay data, written once the clip is in place.
    std::function<void(const SavedClip&)> write_replay_data;
    // Where a clip is marked while its replay data is being written, for sharing to wait on; null: nowhere.
    std::shared_ptr<ReplayDataPending> replay_data_pending;
    ClockRef clock;

    std::optional<std::filesystem::path> ffmpeg_path() const { return ffmpeg ? ffmpeg->ffmpeg_path() : std::nullopt; }
};

// Where a clip is to be put.
struct ClipPlace {
    bool highlight = false;    // into the clips folder's "Highlights" folder
    std::uint64_t bytes = 0;   // the footage it copies, which the drive must have room for
    std::int64_t time_ms = 0;  // the moment its name carries
    std::string_view title;    // its name's title; may be empty
};

// Why a clip couldn't be put or written, as the sentence for the user; a drive without room for it (by the
// room check, or filled while it was written) told apart.
struct ClipFailure {
    bool no_room = false;
    std::string sentence;
};

// Puts a clip's file: its folder checked for room for the footage and made when missing ("Can't create
// {folder}: …" when it can't be), then a free name in it reserved by its ".part" sibling (clip_file_name).
std::expected<std::filesystem::path, ClipFailure> place_clip(const state::AppState& app, const ClipPlace& place);

// One clip to cut from the footage of one run.
struct Cut {
    std::filesystem::path ffmpeg;
    std::vector<buffer::SnapshotSegment> segments;  // of one run, in order
    double start_secs = 0;                          // into the first segment
    double length_secs = 0;
    std::filesystem::path file;  // its ".part" sibling exists (place_clip)
    std::vector<std::string> stream_names;
    // For the replay data.
    std::string title;
    bool highlight = false;
    std::int64_t focus_ms = 0;
    // The log line "Saved clip {} ({:.0f} s)" names the length too; else "Saved clip {}".
    bool log_length = true;
    std::function<void(const WrittenClip&)> before_naming;  // may be empty
};

// The sound stream names of a run, none when they aren't known.
std::vector<std::string> stream_names(const ClipParts& parts, const std::string& run);

// The replay data of a clip already in place (one named before the program stopped), written by
// `parts.write_replay_data` while the clip is marked pending.
void finish_replay_data(const ClipParts& parts, const SavedClip& clip);

// Copies the span into the file, logs it saved and writes its replay data. A failed copy leaves no file;
// its failure is the copy's, or the full drive's sentence when the drive filled up meanwhile.
std::expected<WrittenClip, ClipFailure> cut(const ClipParts& parts, const Cut& cut);

}  // namespace tickreel::clips
