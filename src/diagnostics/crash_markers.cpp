/*
 * At start, turns the crash marker of an earlier run into a pending report and decides what
 * becomes of it. The marker is joined with log lines from around its panics, found by the crash id
 * in the log files, and moved to the pending file. The user's setting and the presence of a report
 * site then decide whether the report is deleted, kept, left to the viewer's question or sent. The
 * pending file carries the state between the two steps, so a report left by an earlier start is
 * decided again.
 */
#include "diagnostics/crash_markers.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/text.h"
#include "diagnostics/crash_record.h"
#include "net/httpclient.h"
#include "state/core/log.h"

namespace tickreel::crashreport {

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kLookBytes = 2'097'152;
constexpr std::size_t kLinesAfter = 10;
constexpr std::size_t kLogUnits = 4000;
// A log line holding this text begins another run, so lines_around stops there.
constexpr std::string_view kStartLine = " starting; data in ";
constexpr std::string_view kLaterSeparator = "[... later in the same run ...]";

// The last 2 MiB of a log file as lines, its partial first line dropped when it was cut.
std::vector<std::string> tail_lines(const fs::path& file) {
    auto tail = fsutil::read_owned_tail(file, kLookBytes);
    if (!tail) return {};
    const bool cut = tail->cut;
    // The tail may begin in the middle of a character, so the bytes are made valid UTF-8 before
    // they are split.
    std::string text = text::lossy_utf8(tail->bytes);
    std::string_view rest = text;
    if (cut) {
        const auto nl = rest.find('\n');
        // Without a line break the text is kept, partial as it is.
        if (nl != std::string_view::npos) rest.remove_prefix(nl + 1);
    }
    std::vector<std::string> lines;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return lines;
}

// Searches from the end, so the newest line with the marker counts. None means that the marker
// isn't there, which lets the caller try another file.
std::optional<std::vector<std::string>> lines_around(const std::vector<std::string>& lines, std::string_view marker,
                                                     std::size_t line_limit, std::size_t byte_limit) {
    auto found = std::find_if(lines.rbegin(), lines.rend(),
                              [&](const std::string& l) { return l.find(marker) != std::string::npos; });
    if (found == lines.rend()) return std::nullopt;
    // The distance from a reverse iterator to rend() is the index plus one.
    const std::size_t marker_at = static_cast<std::size_t>(lines.rend() - found) - 1;
    std::size_t start = marker_at - std::min(marker_at, line_limit > 0 ? line_limit - 1 : 0);
    std::size_t bytes = 0;
    // Counts a line break for each line. The oldest lines are then dropped until the rest fits,
    // but the marker's line stays even if it alone is too long.
    for (std::size_t i = start; i <= marker_at; ++i) bytes += lines[i].size() + 1;
    while (start < marker_at && bytes > byte_limit) bytes -= lines[start++].size() + 1;
    // Up to ten lines after the marker are added, outside both limits.
    std::size_t end = marker_at + 1;
    while (end < lines.size() && end <= marker_at + kLinesAfter && lines[end].find(kStartLine) == std::string::npos)
        ++end;
    std::vector<std::string> out;
    // Long lines are shortened here, after the byte count, which therefore used their full size.
    for (std::size_t i = start; i < end; ++i) out.push_back(cut_to_utf16_units(lines[i], kLogUnits));
    return out;
}

// The first list, with the lines around the run's last panic joined on when they aren't in it yet.
std::vector<std::string> crashed_run_lines(const fs::path& data_dir, const Crash& record) {
    auto lines = read_log_before_crash(data_dir, record.id, 100, 49'152);
    if (!record.last) return lines;
    const std::string last_marker = fmt::format("(crash {})", record.last->id);
    // The last panic may have been logged within the ten lines after the first, and joining would
    // then repeat it.
    if (std::any_of(lines.begin(), lines.end(),
                    [&](const auto& l) { return l.find(last_marker) != std::string::npos; }))
        return lines;
    auto later = read_log_before_crash(data_dir, record.last->id, 20, 16'384);
    // The first panic's line may no longer be in either log file.
    if (lines.empty()) return later;
    if (auto same = std::find(later.begin(), later.end(), lines.back()); same != later.end()) {
        lines.insert(lines.end(), same + 1, later.end());
    } else if (!later.empty()) {
        lines.emplace_back(kLaterSeparator);
        lines.insert(lines.end(), later.begin(), later.end());
    }
    return lines;
}

// Moves crash.json to crash-pending.json with the crashed run's log.
void move_crash_marker(const fs::path& data_dir) {
    const fs::path marker = data_dir / kCrashFile;
    std::error_code ec;
    if (!fs::exists(marker, ec)) return;
    auto record = read_crash_file(marker);
    if (!record) {
        state::write_log_line("Ignoring a crash marker that can't be read");
        // Removed so that the same unreadable marker isn't met again at the next start.
        fs::remove(marker, ec);
        return;
    }
    record->log = crashed_run_lines(data_dir, *record);
    // The pending file is written before the marker is removed. If writing fails, crash.json stays
    // and the next start can try again.
    if (auto written = write_crash_file(data_dir / kPendingFile, *record); !written) {
        state::write_log_line(fmt::format("Couldn't keep the crash marker for later: {}", error_text(written.error())));
        return;
    }
    fs::remove(marker, ec);
}

void decide_pending(const fs::path& data_dir, const MarkerChoices& choices) {
    auto pending = read_pending_crash(data_dir);
    if (!pending) return;
    const std::string what = pending->survived ? "ran into an error (it kept running)" : "crashed";
    const std::string when = fmt::format("{}, version {}", pending->time, pending->version);
    // Tested first, so a report is deleted under "never" even when there is no site to send it to.
    // The other branches leave the pending file in place.
    if (choices.crash_reports == state::CrashReports::Never) {
        remove_pending_crash(data_dir);
        state::write_log_line(
            fmt::format("Tickreel {} last time ({}); crash reports are off, so nothing is sent", what, when));
    } else if (!choices.has_site) {
        state::write_log_line(fmt::format("Tickreel {} last time ({}); {}", what, when,
                                          "Crash reports aren't available in this version of the app"));
    } else if (choices.crash_reports == state::CrashReports::Ask) {
        state::write_log_line(
            fmt::format("Tickreel {} last time ({}); the viewer asks whether to send a report", what, when));
    } else {
        state::write_log_line(fmt::format("Tickreel {} last time ({}); the report is sent in a moment", what, when));
        // The callback may be empty; the report then just stays pending.
        if (choices.send_at_start) choices.send_at_start();
    }
}

}  // namespace

std::vector<std::string> read_log_before_crash(const fs::path& data_dir, std::string_view id, std::size_t line_limit,
                                               std::size_t byte_limit) {
    const std::string marker = fmt::format("(crash {})", id);
    // The current log is tried before the older one, and the first with the marker is used alone:
    // lines aren't joined across the two files.
    for (const char* name : {"app.log", "app.old.log"}) {
        if (auto lines = lines_around(tail_lines(data_dir / name), marker, line_limit, byte_limit)) return *lines;
    }
    return {};
}

bool has_report_site() { return httpclient::site_origin().has_value(); }

void handle_crash_markers(const fs::path& data_dir, const MarkerChoices& choices) {
    // Must come first, so that a crash of the previous run is decided in this same start.
    move_crash_marker(data_dir);
    decide_pending(data_dir, choices);
}

}  // namespace tickreel::crashreport
