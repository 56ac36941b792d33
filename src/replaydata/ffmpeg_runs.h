// FFmpeg as the replay data writer asks it questions: one time-limited run that hands back what FFmpeg
// logged, the output half of a picture probe, and the readers of the log's showinfo and "Duration:" lines
// and of a framecrc list.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tickreel::replaydata {

inline constexpr std::chrono::milliseconds kFfmpegRunLimit{60'000};

// FFmpeg's standard error of a run that exited with 0, else "FFmpeg took too long", "FFmpeg was stopped",
// "FFmpeg failed: <its last telling line>", "FFmpeg failed (exit code: N)" or "can't start FFmpeg: …". The
// run has /dev/null as its input, niceness 10 and ends with the program, or when `stop` is asked for.
Result<std::string> run_ffmpeg_limited(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit = kFfmpegRunLimit,
                                       const std::stop_token& stop = {});

// "-map 0:v:0 -an -sn -dn -vf showinfo -fps_mode passthrough -f null -": one showinfo line per picture.
std::vector<std::string> probe_arguments();

struct ShowinfoFrame {
    std::uint64_t n = 0;
    double pts_time = 0;
    bool iskey = false;
    std::string checksum;
};
std::optional<ShowinfoFrame> parse_showinfo_line(std::string_view line);

// The first " Duration: H:M:S" line's length in seconds, when above 0 and finite.
std::optional<double> logged_duration(std::string_view log);

// The next number of the process-wide counter that names the list files of the writer's FFmpeg runs.
std::uint64_t next_list_number();

// Lines of a text, each without its line feed and a carriage return before it.
class TextLines {
public:
    explicit TextLines(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next();

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// The time base of a framecrc list: the first "#tb 0:" line that gives a finite fraction above 0.
std::optional<double> framecrc_time_base(std::string_view text);
// The presentation time in ms of the next packet line of stream 0; none at the end.
std::optional<double> next_framecrc_time(TextLines& lines, double time_base);

}  // namespace tickreel::replaydata
