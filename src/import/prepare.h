// Preparing a downloaded share video: checked against what a share may hold and against its replay data,
// its picture's lead over its sound measured, re-muxed into fragmented-MP4 segments without re-encoding,
// the segments' times read back from their own boxes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "buffer/segment.h"
#include "import/transfer.h"
#include "replaydata/checked.h"

namespace tickreel::import {

struct PrepareInputs {
    std::filesystem::path ffmpeg;
    std::filesystem::path folder;  // holds import.mp4; FFmpeg runs here
    std::string run;               // the segments' run and their files' prefix
    std::string clean_copy;        // the look-up's clean copy of the replay data
    const CancelSignal* cancel = nullptr;
    std::function<void()> cutting;  // told just before the re-mux starts
};

struct PreparedVideo {
    replaydata::ClipHeader clip;
    std::vector<buffer::Segment> segments;
    std::string clean_copy;
    double video_secs = 0;
    bool has_sound = false;
};

std::expected<PreparedVideo, std::string> prepare_video(const PrepareInputs& inputs);

// The segments with start times and lengths taken from their boxes, when all of them agree with the playlist.
std::vector<buffer::Segment> segment_start_times(const std::filesystem::path& folder, std::string_view run,
                                                 std::vector<buffer::Segment> segments);

// One FFmpeg run to its end: whether it exited with 0 and its error output; killed when the job is cancelled.
std::expected<std::pair<bool, std::string>, std::string> run_ffmpeg(const std::filesystem::path& ffmpeg,
                                                                    const std::filesystem::path& folder,
                                                                    std::vector<std::string> args,
                                                                    const CancelSignal& cancel);

}  // namespace tickreel::import
