// Cutting one clip, for both who cut them: the clips thread and the range-clip route. Each chooses its
// span and names its file; the cut copies the footage into that file and writes the clip's replay data,
// announced as pending from before the copy until it is written, however either ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "clips/clip_files.h"
#include "clips/clip_writer.h"

namespace tickreel::clips {

// One clip to cut from the footage of one run.
struct Cut {
    std::filesystem::path ffmpeg;
    std::vector<buffer::SnapshotSegment> segments;  // of one run, in order
    double start_secs = 0;                          // into the first segment
    double length_secs = 0;
    std::filesystem::path file;  // its ".part" sibling exists (clip_file_name)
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

// Marks a clip's replay data as being written for its life, so that a share of the clip waits for it.
class ReplayDataPending {
public:
    ReplayDataPending(const ClipParts& parts, std::filesystem::path file);
    ~ReplayDataPending();
    ReplayDataPending(const ReplayDataPending&) = delete;
    ReplayDataPending& operator=(const ReplayDataPending&) = delete;

private:
    const ClipParts& parts_;
    std::filesystem::path file_;
};

// Writes a clip's replay data while it is marked pending.
void write_replay_data(const ClipParts& parts, const SavedClip& clip);

// Copies the span into the file, logs it saved and writes its replay data; the error is the copy's.
Result<WrittenClip> cut(const ClipParts& parts, const Cut& cut);

}  // namespace tickreel::clips
