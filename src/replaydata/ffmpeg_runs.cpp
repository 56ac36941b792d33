/*
 * Runs FFmpeg under a time limit and reads what it prints. run_ffmpeg_limited hands back the error
 * stream as text, and the parsers take frames, a duration or packet times from such text line by
 * line. They answer with nothing for text that doesn't fit, so callers must handle an empty
 * result. TextLines is the shared cursor: it gives views into the text, which has to outlive them.
 */
#include "replaydata/ffmpeg_runs.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "base/system_text.h"
#include "base/text.h"
#include "platform/spawn.h"

namespace tickreel::replaydata {

namespace {

// 64 MiB, far above the cap for standard output, because showinfo writes a line for each frame to
// the error stream.
constexpr std::size_t kLogCap = 64u << 20;

std::string status_text(const platform::ExitStatus& status) {
    if (status.unknown()) return status.text();
    if (!status.exited) return fmt::format("killed by signal {}", status.signal);
    const auto code = static_cast<std::uint32_t>(status.code);
    // Codes with the top bit set are shown in hex, the usual way to write Windows status codes:
    // -1073741819 becomes 0xc0000005.
    if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
    return fmt::format("exit code: {}", status.code);
}

// The last line that says something, passing over blank lines and the showinfo filter's own.
std::optional<std::string> last_telling_line(std::string_view log) {
    std::optional<std::string> found;
    TextLines lines(log);
    while (auto line = lines.next()) {
        auto trimmed = text::trim(*line);
        // Each match replaces the one before, so the last stays. Without the showinfo test, a line
        // about a frame could be given as the reason for a failure.
        if (!trimmed.empty() && trimmed.find("showinfo") == std::string_view::npos) found = std::string(trimmed);
    }
    return found;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The first token after the first `marker`.
std::optional<std::string_view> token_after(std::string_view line, std::string_view marker) {
    auto at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    // FFmpeg pads some numbers, so blanks after the marker are passed over: in " n:   12 pts:" the
    // marker " n:" gives "12".
    std::size_t i = at + marker.size();
    while (i < line.size() && is_blank(line[i])) ++i;
    std::size_t end = i;
    while (end < line.size() && !is_blank(line[end])) ++end;
    if (end == i) return std::nullopt;
    return line.substr(i, end - i);
}

template <typename T>
std::optional<T> whole_token(std::string_view token) {
    T value{};
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token has to be used up: "12" passes, "12ab" doesn't. A number too large for T
    // arrives as an error in ec.
    if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
    return value;
}

std::optional<double> decimal(std::string_view token) {
    // std::from_chars doesn't accept a leading plus sign, so one is taken off here. It does accept
    // "inf" and "nan", which is why the callers test the result with std::isfinite.
    if (token.starts_with('+')) token.remove_prefix(1);
    double value = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (token.empty() || ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> picture_number(std::string_view token) {
    if (token.starts_with('+')) token.remove_prefix(1);
    if (token.empty() || token.front() == '-' || token.front() == '+') return std::nullopt;
    return whole_token<std::uint64_t>(token);
}

std::optional<std::int64_t> signed_whole(std::string_view token) {
    if (token.starts_with('+')) token.remove_prefix(1);
    if (token.empty() || token.front() == '+') return std::nullopt;
    if (token == "-") return std::nullopt;
    return whole_token<std::int64_t>(token);
}

}  // namespace

Result<std::string> run_ffmpeg_limited(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit, const std::stop_token& stop) {
    platform::SpawnOptions options;
    options.argv.push_back(ffmpeg.string());
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.below_normal_priority = true;
    auto ran =
        platform::run(std::move(options), {.time_limit = limit, .out_cap = 1 << 16, .err_cap = kLogCap, .stop = stop});
    if (!ran) return fail("can't start FFmpeg: " + system_text(ran.error()));
    // The time limit and the stop are asked about before the exit status, so that a run cut short
    // is reported as such and not as a failure of FFmpeg.
    if (ran->timed_out) return fail("FFmpeg took too long");
    if (ran->stopped) return fail("FFmpeg was stopped");
    std::string log = text::lossy_utf8(ran->err);
    // The log is the result even on success, since that is where showinfo's lines are.
    if (ran->status.success()) return log;
    if (auto line = last_telling_line(log)) return fail("FFmpeg failed: " + *line);
    return fail(fmt::format("FFmpeg failed ({})", status_text(ran->status)));
}

std::vector<std::string> probe_arguments() {
    // These options belong to the output, so the input has to come before them. Only the first
    // video stream is decoded, passthrough keeps frames from being doubled or dropped to even out
    // the rate, and the null format throws the pictures away after showinfo has logged them.
    return {"-map", "0:v:0", "-an", "-sn", "-dn", "-vf", "showinfo", "-fps_mode", "passthrough", "-f", "null", "-"};
}

std::optional<ShowinfoFrame> parse_showinfo_line(std::string_view line) {
    if (line.find("showinfo") == std::string_view::npos) return std::nullopt;
    // The space in front of each marker matters: without it, " checksum:" could also match inside
    // "plane_checksum:".
    auto n = token_after(line, " n:");
    auto pts = token_after(line, " pts_time:");
    auto checksum = token_after(line, " checksum:");
    if (!n || !pts || !checksum) return std::nullopt;
    auto number = picture_number(*n);
    auto time = decimal(*pts);
    if (!number || !time || !std::isfinite(*time)) return std::nullopt;
    return ShowinfoFrame{*number, *time, line.find(" iskey:1 ") != std::string_view::npos, std::string(*checksum)};
}

std::optional<double> logged_duration(std::string_view log) {
    TextLines lines(log);
    while (auto line = lines.next()) {
        auto found = text::trim(*line);
        if (!found.starts_with("Duration: ")) continue;
        found.remove_prefix(10);
        found = text::trim(found.substr(0, found.find(',')));
        auto pieces = text::split_trim(found, ':');
        // The first line with a duration decides. "N/A" has one piece instead of three and ends
        // the search with nothing.
        if (pieces.size() != 3) return std::nullopt;
        double secs = 0;
        for (auto piece : pieces) {
            auto value = decimal(piece);
            if (!value) return std::nullopt;
            // Works from hours down to seconds: 00:01:02.50 goes 0, 1, then 1 * 60 + 2.5 = 62.5.
            secs = secs * 60 + *value;
        }
        if (secs > 0 && std::isfinite(secs)) return secs;
        return std::nullopt;
    }
    return std::nullopt;
}

std::uint64_t next_list_number() {
    // Starts at 1 and is shared by all threads, so no two calls in one process get the same
    // number, short of the counter wrapping around.
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}

std::optional<std::string_view> TextLines::next() {
    if (at_ >= text_.size()) return std::nullopt;
    auto end = text_.find('\n', at_);
    // A last line without a line break is still given. at_ then ends up one past the size, which
    // the >= test at the top covers.
    if (end == std::string_view::npos) end = text_.size();
    auto line = text_.substr(at_, end - at_);
    at_ = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::optional<double> framecrc_time_base(std::string_view text) {
    TextLines lines(text);
    while (auto line = lines.next()) {
        if (!line->starts_with("#tb 0:")) continue;
        auto value = text::trim(line->substr(6));
        auto slash = value.find('/');
        if (slash == std::string_view::npos) continue;
        auto top = decimal(text::trim(value.substr(0, slash)));
        auto bottom = decimal(text::trim(value.substr(slash + 1)));
        if (!top || !bottom) continue;
        // "#tb 0: 1/12800" gives 0.000078125 seconds per unit. A zero below the slash gives
        // infinity or NaN, which the next line turns away.
        const double base = *top / *bottom;
        if (std::isfinite(base) && base > 0) return base;
    }
    return std::nullopt;
}

// Moves the caller's cursor past the line it used, so repeated calls with the same TextLines give
// one packet after another.
std::optional<double> next_framecrc_time(TextLines& lines, double time_base) {
    while (auto line = lines.next()) {
        if (line->starts_with('#')) continue;
        auto fields = text::split_trim(*line, ',');
        if (fields.size() < 6 || fields[0] != "0") continue;
        auto pts = signed_whole(fields[2]);
        if (!pts) continue;
        // The third field is the presentation time in units of the time base; the result is in ms.
        // With a base of 1/12800, 512 gives 512 / 12800 * 1000 = 40.
        return static_cast<double>(*pts) * time_base * 1000.0;
    }
    return std::nullopt;
}

}  // namespace tickreel::replaydata
