// Reading what FFmpeg writes on its error output: line by line, or whole, and text that may not be UTF-8.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tickreel::ffmpeg_output {

// `text` without leading Unicode white space.
std::string_view trim_start(std::string_view text);

// Reads lines from a file descriptor it does not own. A line ends at a line feed; the line feed and a
// carriage return just before it are not part of it. An interrupted read is repeated.
class LineReader {
public:
    // With a `gather` time, a read that found less than a buffer's worth waits that long before the next
    // one: FFmpeg writes each log line in several pieces, and a reader woken for every piece can cost more
    // than the writing itself.
    explicit LineReader(int fd, std::chrono::milliseconds gather = {}) : fd_(fd), gather_(gather) {}
    // The next line, or none at the end of the output or a read error. A last line without a line
    // feed is still returned.
    std::optional<std::string> next();

private:
    int fd_;
    std::chrono::milliseconds gather_;
    bool drained_ = false;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool ended_ = false;
};

// What an export learns from FFmpeg's error output.
struct ErrorSummary {
    std::optional<std::string> first_message;  // the first line with text, trimmed
    bool footage_missing = false;              // some line said an input couldn't be opened or read
};

// True when the line tells that an input failed to open or to be read.
bool line_says_input_missing(std::string_view line);

// Reads `fd` line by line to its end (or to a line that is not UTF-8), then closes it.
ErrorSummary read_errors(int fd);

}  // namespace tickreel::ffmpeg_output
