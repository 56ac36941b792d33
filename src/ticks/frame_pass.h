// The one way tick finding looks at footage: FFmpeg decodes a list of segments through a filter into
// grey pictures on its standard output, and its showinfo lines tell each picture's time and whether
// it was a keyframe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "platform/system_facts.h"
#include "ticks/segments.h"

namespace tickreel::ticks {

struct PictureTime {
    double time = 0;  // seconds on the joined footage of the pass
    bool keyframe = false;
    bool operator==(const PictureTime&) const = default;
};

// The (time, keyframe) of a showinfo line; none for any other line.
std::optional<PictureTime> showinfo_picture(std::string_view line);

// What FFmpeg's log told about a pass.
struct PassLog {
    std::vector<PictureTime> pictures;
    std::optional<std::string> last_line;  // the last other line with text, trimmed
    bool gone = false;                     // an input couldn't be opened or read
};

// Reads FFmpeg's log (an owned descriptor, closed at the end; -1: none) to its end.
PassLog read_picture_times(int fd);

struct PgmSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool operator==(const PgmSize&) const = default;
};

// The size of a complete "P5 W H 255" header ending in white space; none otherwise.
std::optional<PgmSize> pgm_header(std::string_view bytes);

// The picture step of a pass: each picture's w · h grey bytes, with w and h.
using PictureStep = std::function<void(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t)>;

// How long a pass over the segments may run before FFmpeg is killed: 60 s, or 3 s per second of
// footage when that is more (at most an hour).
std::chrono::milliseconds pass_limit(std::span<const TickSegment> segments);

// FFmpeg's decoding threads for a pass: one per processor the program may use, at most 4. Threads beyond
// the processors only add switching and memory traffic.
unsigned decode_threads(unsigned usable_cores);

struct FramePass {
    std::filesystem::path tmp_dir;  // where the concat list is written
    std::filesystem::path ffmpeg;
    std::span<const TickSegment> segments;
    std::string filter;
    bool raw = false;  // raw pictures of raw_width × raw_height; else PGM pictures
    std::uint32_t raw_width = 0;
    std::uint32_t raw_height = 0;
    // The caller's own end, besides the pass's 60 s: FFmpeg is killed when it passes.
    std::optional<Deadline> deadline;
    ClockRef clock;
    std::stop_token stop;  // requested once nobody waits for the pass: FFmpeg is killed
    unsigned threads = decode_threads(platform::usable_cores());
};

// FFmpeg's arguments after the program, reading the concat list at `list`.
std::vector<std::string> frame_pass_args(const FramePass& pass, const std::filesystem::path& list);

// Runs the pass, handing every picture to `step`; the pictures' times from the log, or the failure's
// sentence. The list file is removed and FFmpeg ended whatever the outcome.
Result<std::vector<PictureTime>> frame_pass(const FramePass& pass, const PictureStep& step);

}  // namespace tickreel::ticks
