// The thread that copies a recording FFmpeg's error output into the run's ffmpeg.log and learns
// when the run's first picture was taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace tickreel::recorder {

// Follows FFmpeg's log line by line. x11grab stamps pictures with the wall clock, so the "start:"
// of its input is when the first picture was taken.
class LogScanner {
public:
    struct Step {
        bool keep = true;                        // write the line to ffmpeg.log
        std::optional<std::int64_t> picture_ms;  // the first picture's Unix ms, once
    };
    Step feed(std::string_view line);

private:
    bool in_window_input_ = false;
    bool found_ = false;
};

// The Unix ms of "start: SECONDS.FRACTION," in a line, or none.
std::optional<std::int64_t> parse_start_ms(std::string_view line);

// Called with the run and the first picture's Unix ms when that time is believable; the buffer index
// turns it into the run's clock correction (sync.json).
using FirstPictureSink = std::function<void(const std::string& run, std::int64_t picture_ms)>;

struct LogReaderArgs {
    std::string run_name;
    std::filesystem::path run_dir;
    std::shared_ptr<std::atomic<std::int64_t>> first_picture;  // sound-clock ticks, 0 until set
    FirstPictureSink on_first_picture;
    ClockRef clock;
};

// Reads `fd` (owned, closed at the end) until FFmpeg's error output ends.
void ffmpeg_log_reader(LogReaderArgs args, int fd);

// Anchors the sound at the first picture and hands the time on. `now_ms` is the wall clock when the
// line was read; a time more than 10 s away is logged and neither anchors nor corrects anything.
void handle_first_picture(const LogReaderArgs& args, std::int64_t picture_ms, std::int64_t now_ms);

}  // namespace tickreel::recorder
