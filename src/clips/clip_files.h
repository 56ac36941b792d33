// Writing a clip file: a free name in the clips folder, reserved by its ".part" sibling, and the
// FFmpeg stream copy of buffer segments into it. Shared by the clips thread and the range clips of
// POST /api/clip.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "clips/clip_start.h"

namespace tickreel::clips {

// "Tickreel YYYY-MM-DD HH-MM-SS[ Title][ (n)].mp4" in `folder` (local time of `time_ms`), whose ".part"
// sibling this call created empty: an existing file of either name counts as taken. Errors are the
// sentences "Can't save a clip in {folder}: …".
Result<std::filesystem::path> clip_file_name(const std::filesystem::path& folder, std::int64_t time_ms,
                                             std::string_view title);

// The title as a file name takes it: letters, digits and " -'()+,." only, single blanks, at most 80
// characters, no trailing dots or blanks.
std::string clean_title(std::string_view title);

// `path` with ".part" after its whole file name.
std::filesystem::path part_path(const std::filesystem::path& path);

struct ClipSegment {
    std::filesystem::path path;
    double duration_secs = 0;
};

// Where a written clip lies in its footage.
struct WrittenClip {
    double start_secs = 0;   // its first picture, into the first segment: a keyframe at or before the asked start
    double length_secs = 0;  // from there to the asked end, or to the footage's end when that comes first
};

struct ClipWrite {
    std::filesystem::path ffmpeg;
    std::filesystem::path list_dir;  // where the concat list is written
    std::vector<ClipSegment> segments;
    double start_secs = 0;  // into the first segment, which holds it
    double length_secs = 0;
    std::filesystem::path output;           // its ".part" sibling exists (clip_file_name)
    std::vector<std::string> stream_names;  // the run's sound streams
    // FFmpeg is killed when the clip file hasn't grown for this long.
    std::chrono::milliseconds stall_limit{60'000};
    // Told once the ".part" is whole on the disk, just before it takes the output's name; may be empty.
    std::function<void(const WrittenClip&)> before_naming;
    ClockRef clock;  // times the stall; stamps the file list's name
};

// FFmpeg's arguments for the copy, from "-hide_banner" to the ".part" path: the segments read from the
// first segment's beginning, each stream's packets before `start` dropped, and reading stopped once the
// asked end's picture is in.
std::vector<std::string> clip_arguments(const ClipWrite& write, const ClipStart& start,
                                        const std::filesystem::path& list_file,
                                        std::span<const std::string> track_names);

// Copies the segments' streams into the output through its ".part" file at below-normal priority, then
// moves it into place without replacing anything. The clip's first picture is the first segment's last
// keyframe at or before the asked start, and its sound starts with that picture. On failure nothing of the
// clip is left behind and the error is the sentence for the user.
Result<WrittenClip> write_clip(const ClipWrite& write);

}  // namespace tickreel::clips
