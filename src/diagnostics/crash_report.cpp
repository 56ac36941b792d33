/*
 * Builds the pending crash report as a JSON body and as readable text. The record is redacted
 * first, then the diagnostics are shortened against the size of the real body, and only then are
 * log lines given up. Both forms come from the same cleaned record and the same shortened
 * diagnostics, so what the user reads matches what is posted. Size is judged by serializing the
 * whole body each time, because JSON escaping makes it longer than the sum of its texts.
 */
#include "diagnostics/crash_report.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "diagnostics/redact.h"

namespace tickreel::crashreport {

namespace {

constexpr std::size_t kLineUnits = 4000;
constexpr std::size_t kLocationUnits = 1000;
constexpr std::size_t kFirstDiagnosticsLimit = 163'840;
constexpr std::size_t kDiagnosticsFloor = 1'024;
constexpr std::size_t kLabelWidth = 18;

// A final line break doesn't open another line: "a\r\nb\n" gives "a" and "b". Blank lines in
// between are kept, and a carriage return is dropped only where a line feed follows it.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::vector<std::string> clean_log(const std::vector<std::string>& log, const diagnostics::PrivateNames& names) {
    if (log.empty()) return {};
    std::string joined;
    for (const auto& line : log) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    // The lines are split anew from the redacted text, so their number needn't match the input's.
    auto lines = split_lines(diagnostics::redact(joined, names));
    // Cut after redacting: a private name sliced at the limit might no longer be recognized, and
    // its first part would stay.
    for (auto& line : lines) line = cut_to_utf16_units(line, kLineUnits);
    return lines;
}

nlohmann::json panic_json(const Panic& p) {
    return {{"id", p.id},         {"location", p.location}, {"message", p.message},
            {"thread", p.thread}, {"time", p.time},         {"timeMs", p.time_ms}};
}

nlohmann::json crash_json(const Crash& c) {
    nlohmann::json out = {{"id", c.id},         {"later", c.later}, {"location", c.location}, {"message", c.message},
                          {"thread", c.thread}, {"time", c.time},   {"timeMs", c.time_ms},    {"version", c.version}};
    // The optional members are left out when unset, as in crash.json, while "later" is written
    // even when it is 0.
    if (c.last) out["last"] = panic_json(*c.last);
    if (!c.log.empty()) out["log"] = c.log;
    if (c.survived) out["survived"] = true;
    return out;
}

void add_row(std::string& out, std::string_view label, std::string_view value) {
    std::string head = fmt::format("{}:", label);
    // "Thread:" has 7 characters and gets 11 spaces, so values line up in column 18. A longer
    // label would push its value right instead of being cut.
    if (head.size() < kLabelWidth) head.append(kLabelWidth - head.size(), ' ');
    out += head;
    out += value;
    out += '\n';
}

// The diagnostics text shortened until the body fits or the limit reaches its floor.
std::string fitted_diagnostics(const Crash& clean, std::string_view full) {
    // Each round takes a quarter off: 163,840, 122,880, 92,160 and so on down to 1,230 and 922.
    // Every round shortens the full text again, so there is just one notice in the result.
    std::size_t limit = kFirstDiagnosticsLimit;
    for (;;) {
        std::string shortened = shorten_report(full, limit);
        // The floor is tested after the attempt, so the 922-byte version is returned even when the
        // body is still too long; drop_log_lines_to_fit takes over from there.
        if (crash_body(clean, shortened).size() <= kCrashBodyLimit || limit < kDiagnosticsFloor) return shortened;
        limit = limit * 3 / 4;
    }
}

// The closing bracket is part of the search, so the id 17-42 doesn't match a line of crash 17-421.
bool is_panic_line(const Crash& clean, std::string_view line) {
    if (line.find(fmt::format("(crash {})", clean.id)) != std::string_view::npos) return true;
    return clean.last && line.find(fmt::format("(crash {})", clean.last->id)) != std::string_view::npos;
}

// A long log can't fit by shortening the diagnostics alone: its oldest lines go, the panics' own stay.
void drop_log_lines_to_fit(Crash& clean, std::string_view diagnostics) {
    while (crash_body(clean, diagnostics).size() > kCrashBodyLimit) {
        // The log runs from oldest to newest, so the first line that isn't a panic's is the oldest
        // that may go. With only panic lines left the loop gives up, whatever the size.
        auto oldest = std::find_if(clean.log.begin(), clean.log.end(),
                                   [&](const std::string& line) { return !is_panic_line(clean, line); });
        if (oldest == clean.log.end()) return;
        clean.log.erase(oldest);
    }
}

}  // namespace

Crash clean_crash(const Crash& record, const diagnostics::PrivateNames& names) {
    // Starting from a copy carries over the id, times, version and counts as they are, and makes
    // clean.last exist whenever record.last does. A new free-text member needs its own redact call
    // below, or it goes out unredacted.
    Crash clean = record;
    clean.thread = diagnostics::redact(record.thread, names);
    clean.message = diagnostics::redact(record.message, names);
    clean.location = cut_to_utf16_units(diagnostics::redact(record.location, names), kLocationUnits);
    clean.log = clean_log(record.log, names);
    if (record.last) {
        clean.last->thread = diagnostics::redact(record.last->thread, names);
        clean.last->message = diagnostics::redact(record.last->message, names);
        clean.last->location = cut_to_utf16_units(diagnostics::redact(record.last->location, names), kLocationUnits);
    }
    return clean;
}

std::string crash_body(const Crash& clean, std::string_view diagnostics) {
    const nlohmann::json body = {{"app", TICKREEL_VERSION}, {"crash", crash_json(clean)}, {"diagnostics", diagnostics}};
    try {
        // dump throws on text that isn't valid UTF-8. The empty result has size 0, which also ends
        // both fitting loops.
        return body.dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

std::string crash_text(const Crash& c, std::string_view diagnostics) {
    std::string out;
    add_row(out, "Crashed", fmt::format("{} (Tickreel {})", c.time, c.version));
    add_row(out, "Thread", c.thread);
    add_row(out, "Where", c.location);
    add_row(out, "Message", c.message);
    if (c.later > 0) add_row(out, "After it", fmt::format("{} more panic{}", c.later, c.later == 1 ? "" : "s"));
    if (c.last) {
        add_row(
            out, "Last",
            fmt::format("{} on thread {} at {}: {}", c.last->time, c.last->thread, c.last->location, c.last->message));
    }
    if (c.survived) add_row(out, "Survived", "yes: Tickreel kept running after it and was quit normally");
    if (!c.log.empty()) {
        out += "\napp.log up to the crash\n";
        for (const auto& line : c.log) {
            out += line;
            out += '\n';
        }
    }
    out += '\n';
    out += diagnostics;
    out += '\n';
    out +=
        "\nAlso sent: this install's number (random, made by the app) for the server's limits, and the app's "
        "version.";
    return out;
}

std::optional<CrashReport> build_crash_report(const diagnostics::ReportSources& sources) {
    const auto record = read_pending_crash(sources.data_dir);
    if (!record) return std::nullopt;
    Crash clean = clean_crash(*record, sources.names());
    // Fitted while the log is still whole: diagnostics give way first, log lines only if that
    // falls short.
    const std::string diagnostics = fitted_diagnostics(clean, sources.diagnostics());
    drop_log_lines_to_fit(clean, diagnostics);
    return CrashReport{crash_body(clean, diagnostics), crash_text(clean, diagnostics)};
}

}  // namespace tickreel::crashreport
