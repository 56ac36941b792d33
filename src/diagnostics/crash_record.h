// The crash record kept in crash.json (written the moment a panic happens) and crash-pending.json (the
// crash that waits for the user's answer or for sending), and the text cuts the crash report shares with
// the feedback form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tickreel::crashreport {

// One further panic of the same run.
struct Panic {
    std::string id;  // "{timeMs}-{pid}"
    std::string time;
    std::uint64_t time_ms = 0;
    std::string thread;
    std::string message;
    std::string location;
};

struct Crash {
    std::string id;  // empty: no record
    std::string version;
    std::string time;  // local RFC 3339 with milliseconds and offset
    std::uint64_t time_ms = 0;
    std::string thread;
    std::string message;
    std::string location;
    std::uint32_t later = 0;
    std::optional<Panic> last;
    bool survived = false;
    std::vector<std::string> log;
};

inline constexpr std::string_view kCrashFile = "crash.json";
inline constexpr std::string_view kPendingFile = "crash-pending.json";

// The file's text: two-space pretty JSON, keys in the record's order, "last", "survived" and "log" only
// when set, nothing after the closing brace.
std::string crash_file_text(const Crash& record);

// Writes through "{name}.tmp" and a rename; the first failure is returned and the target keeps its old
// content.
Status write_crash_file(const std::filesystem::path& path, const Crash& record);

// The record, or nothing for a missing or unreadable file, bad JSON, a key given twice, a value of the
// wrong type or an empty id.
std::optional<Crash> read_crash_file(const std::filesystem::path& path);
std::optional<Crash> parse_crash_text(std::string_view text);

std::optional<Crash> read_pending_crash(const std::filesystem::path& data_dir);
// Never fails towards the caller.
void remove_pending_crash(const std::filesystem::path& data_dir);

// What the viewer's crash dialog shows of a record: later, location, the message's first line cut to 300
// bytes, survived, time, timeMs and version.
nlohmann::json crash_summary(const Crash& record);

// The longest leading part of `text` of at most `units` UTF-16 code units, cut between characters.
std::string cut_to_utf16_units(std::string_view text, std::size_t units);

// The longest leading part of `text` of at most `bytes` bytes, cut between characters.
std::string_view cut_to_bytes(std::string_view text, std::size_t bytes);

// `text` made to fit in `limit` bytes by leaving out its middle, with a notice of how much went.
std::string shorten_report(std::string_view text, std::size_t limit);

}  // namespace tickreel::crashreport
