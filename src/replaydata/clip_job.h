// The replay data of a clip file, written right after the clip on its writer's thread: the clip placed on
// the application clock (by FFmpeg's keyframes for a stream copy, by arithmetic for an export), its
// document built and packed, and both data files stored; or no data files at all and a line saying why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clips/clip_writer.h"
#include "replaydata/clip_window.h"

namespace tickreel::replaydata {

struct ClipSegment {
    std::filesystem::path path;
    std::int64_t start_ms = 0;  // application clock
    double duration_secs = 0;
};

struct ClipRange {
    bool exact = false;  // the clip begins at offset_secs itself (an export); else on a keyframe before it
    double offset_secs = 0;
    double length_secs = 0;
};

struct ClipToWrite {
    std::filesystem::path clip;
    std::vector<ClipSegment> segments;  // in footage order
    ClipRange range;
    std::string title;
    std::optional<std::int64_t> focus;
    bool leave_out_drawings = false;
};

// Where the clip file's time 0 lies: its application-clock time, its first picture's time on its own
// timeline (ms), and its length.
struct ClipPlacement {
    std::int64_t origin = 0;
    std::int64_t picture = 0;
    double duration_secs = 0;
};

// Why footage can't carry replay data ("it has no footage", "its footage has a break in it"), or none.
std::optional<std::string> footage_refusal(const std::vector<ClipSegment>& segments);
// The picture probe: where the clip's first picture lies in the first segment's keyframes.
Result<ClipPlacement> find_clip_placement(const WriterParts& parts, const std::filesystem::path& ffmpeg,
                                                   const ClipToWrite& clip);
// The recording run of a segment: "<run>_seg_…" in a saved replay, else a run folder's digits.
std::optional<std::string> run_of_segment(const std::filesystem::path& segment);

void write_clip_replay_data(const WriterParts& parts, const ClipToWrite& clip);

// A clip the clips thread cut, as the writer takes it: a stream copy that starts on a keyframe.
ClipToWrite clip_to_write(const clips::SavedClip& saved);
// The clips thread's replay-data step: writes each clip's data with `parts` once the clip is in place.
std::function<void(const clips::SavedClip&)> saved_clip_writer(WriterParts parts);

}  // namespace tickreel::replaydata
