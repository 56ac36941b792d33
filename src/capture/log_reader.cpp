/*
 * Copies FFmpeg's error output into ffmpeg.log and finds in it when the first picture was taken.
 * The reader passes lines in order to a LogScanner, which remembers what input it is in, says
 * which lines to keep and gives the picture's time at most once. handle_first_picture() then turns
 * that wall-clock time into a position on the sound clock.
 */
#include "capture/log_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/sat.h"
#include "base/write_all.h"
#include "capture/ffmpeg_output.h"
#include "capture/sound_clock.h"
#include "state/core/log.h"

namespace tickreel::recorder {

namespace {

constexpr std::int64_t kBelievableMs = 10'000;

void write_line(int fd, std::string_view line) {
    if (fd < 0) return;
    std::string out(line);
    out += '\n';
    (void)write_all(fd, out);  // a full disk costs the log, never the draining of FFmpeg's output
}

}  // namespace

// Digits after the third are checked but cut off, and short fractions are filled up: "start:
// 12.3456," gives 12345 and "start: 12.5," gives 12500. A time such as "N/A" or a negative one
// gives none.
std::optional<std::int64_t> parse_start_ms(std::string_view line) {
    constexpr std::string_view kKey = "start: ";
    auto at = line.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + kKey.size());
    rest = rest.substr(0, rest.find(','));
    std::int64_t secs = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), secs);
    if (ec != std::errc() || p == rest.data() || secs < 0) return std::nullopt;
    std::int64_t ms = 0;
    if (p < rest.data() + rest.size()) {
        if (*p != '.') return std::nullopt;
        std::string_view frac = rest.substr(static_cast<std::size_t>(p - rest.data()) + 1);
        int digits = 0;
        for (char c : frac) {
            if (c < '0' || c > '9') return std::nullopt;
            if (digits < 3) ms = ms * 10 + (c - '0');
            ++digits;
        }
        for (; digits < 3; ++digits) ms *= 10;
    }
    return sat_add(sat_mul<std::int64_t>(secs, 1000), ms);
}

LogScanner::Step LogScanner::feed(std::string_view line) {
    Step step;
    if (line.find("Parsed_showinfo") != std::string_view::npos) {
        step.keep = false;
        return step;
    }
    if (found_) return step;
    if (line.starts_with("Input #")) {
        // Set anew at each input's heading, so the Duration line of another input isn't taken for
        // the window's.
        in_window_input_ = line.find(", x11grab, ") != std::string_view::npos;
        return step;
    }
    if (in_window_input_ && line.find("Duration:") != std::string_view::npos) {
        in_window_input_ = false;
        // Set even when the time can't be read, so there is no second try.
        found_ = true;
        step.picture_ms = parse_start_ms(line);
    }
    return step;
}

void handle_first_picture(const LogReaderArgs& args, std::int64_t picture_ms, std::int64_t now_ms) {
    // How long ago the picture was taken, in ms; negative when its time lies ahead of now.
    std::int64_t d = sat_sub(now_ms, picture_ms);
    const bool believable = d >= -kBelievableMs && d <= kBelievableMs;
    if (!believable) {
        state::write_log_line(
            fmt::format("The video's first frame was reported {} s off; placing the sound from now", d / 1000));
        d = 0;
    }
    if (args.first_picture) {
        std::int64_t expected = 0;
        // Goes back d ms in ticks: at a rate of 48000, 250 ms would be 12000 ticks. The exchange
        // works only while the cell is 0, so an anchor already set stays.
        args.first_picture->compare_exchange_strong(expected, audio::clock_now() - audio::kSoundRate / 1000 * d);
    }
    // A time that far off would shift the whole run on the timeline; FFmpeg's own times are better then.
    if (believable && args.on_first_picture) args.on_first_picture(args.run_name, picture_ms);
}

void ffmpeg_log_reader(LogReaderArgs args, int fd) {
    // If this fails, the lines are dropped but still read, so the first picture's time is found
    // without a log.
    int log_fd = ::open((args.run_dir / "ffmpeg.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    LogScanner scanner;
    ffmpeg_output::LineReader reader(fd);
    while (auto line = reader.next()) {
        auto step = scanner.feed(*line);
        if (step.keep) write_line(log_fd, *line);
        if (step.picture_ms) handle_first_picture(args, *step.picture_ms, args.clock->wall_ms());
    }
    if (log_fd >= 0) ::close(log_fd);
    ::close(fd);
}

}  // namespace tickreel::recorder
