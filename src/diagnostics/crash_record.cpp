/*
 * Turns a crash record into JSON text and back, keeps it on disk, and supplies the text cuts its
 * readers share. One field table per record type serves both writing and parsing, so the two can't
 * drift apart. Reading goes from a size-capped file read to the parse, and trouble at either step
 * comes out as no record. The byte cuts step back or forward over UTF-8 continuation bytes, so
 * valid text stays valid after a cut.
 */
#include "diagnostics/crash_record.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/text.h"
#include "json/fields.h"

namespace tickreel::crashreport {

using json_text::Field;
using json_text::when_set;

constexpr auto record_fields(std::type_identity<Panic>) {
    return std::tuple{Field{"id", &Panic::id},           Field{"time", &Panic::time},
                      Field{"timeMs", &Panic::time_ms},  Field{"thread", &Panic::thread},
                      Field{"message", &Panic::message}, Field{"location", &Panic::location}};
}
constexpr std::string_view record_name(std::type_identity<Panic>) { return "Panic"; }

// The order matters beyond looks: prepare_signal_crash cuts the written text at "later", and the
// signal handler goes on from there with its own "later" and "last". A member that must survive
// such a crash has to stand before "later".
constexpr auto record_fields(std::type_identity<Crash>) {
    return std::tuple{Field{"id", &Crash::id},
                      Field{"version", &Crash::version},
                      Field{"time", &Crash::time},
                      Field{"timeMs", &Crash::time_ms},
                      Field{"thread", &Crash::thread},
                      Field{"message", &Crash::message},
                      Field{"location", &Crash::location},
                      Field{"later", &Crash::later},
                      Field{"last", &Crash::last, when_set},
                      Field{"survived", &Crash::survived, when_set},
                      Field{"log", &Crash::log, when_set}};
}

namespace {

namespace fs = std::filesystem;
using json::TextWriter;

// Bytes of the form 10xxxxxx continue a character, so the cut moves back to that character's first
// byte. "é" is C3 A9: a cut at 1 lands on A9 and moves to 0, giving an empty view. A cut at or
// past the end returns the whole text.
std::string_view cut_before_partial_character(std::string_view text, std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return text.substr(0, at);
}

}  // namespace

std::string crash_file_text(const Crash& c) {
    TextWriter w(json::Layout::pretty);
    json_text::write_record(w, c);
    return w.take();
}

Status write_crash_file(const fs::path& path, const Crash& record) {
    // The record holds the log as it was, names and paths included.
    return fsutil::write_atomic(path, crash_file_text(record), fsutil::kPrivateFile);
}

std::optional<Crash> parse_crash_text(std::string_view text) {
    json::Reader r(text);
    Crash c;
    // The fields go straight into c, so it is handed out only after all three checks; an empty id
    // marks a record that was never filled.
    if (!json_text::read_fields(r, "Crash", c) || !r.finish() || c.id.empty()) return std::nullopt;
    return c;
}

// A crash record holds at most a few thousand characters of log besides its fields.
constexpr std::size_t kMostCrashFileBytes = std::size_t{16} << 20;

std::optional<Crash> read_crash_file(const fs::path& path) {
    auto text = fsutil::read_owned_file(path, kMostCrashFileBytes);
    if (!text) return std::nullopt;
    return parse_crash_text(*text);
}

std::optional<Crash> read_pending_crash(const fs::path& data_dir) { return read_crash_file(data_dir / kPendingFile); }

void remove_pending_crash(const fs::path& data_dir) {
    // The error_code overload reports a file system error instead of throwing, and a file that is
    // already gone isn't an error to it.
    std::error_code ignored;
    fs::remove(data_dir / kPendingFile, ignored);
}

nlohmann::json crash_summary(const Crash& record) {
    // Without a line break find gives npos and substr keeps the whole message. The view points
    // into the record, so it is copied into a string below.
    std::string_view first_line = std::string_view(record.message).substr(0, record.message.find('\n'));
    if (!first_line.empty() && first_line.back() == '\r') first_line.remove_suffix(1);
    return {{"later", record.later},
            {"location", record.location},
            {"message", std::string(cut_to_bytes(first_line, 300))},
            {"survived", record.survived},
            {"time", record.time},
            {"timeMs", record.time_ms},
            {"version", record.version}};
}

std::string cut_to_utf16_units(std::string_view text, std::size_t units) {
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        const char32_t c = text::next_scalar(text, next);
        // Characters above U+FFFF take a surrogate pair in UTF-16. With 2 units, "a" followed by
        // U+1F600 is cut to "a", since 1 + 2 is over the limit.
        const std::size_t cost = c > 0xFFFF ? 2 : 1;
        if (used + cost > units) break;
        used += cost;
        i = next;
    }
    return std::string(text.substr(0, i));
}

std::string_view cut_to_bytes(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    return cut_before_partial_character(text, bytes);
}

std::string shorten_report(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // Rounded up to whole KB: 10,000 bytes with a limit of 4,096 are 5,904 over, which the notice
    // gives as 6 KB.
    const std::size_t over_kb = (text.size() - limit + 1023) / 1024;
    const std::string notice = fmt::format("\n[... {} KB of the report left out ...]\n", over_kb);
    // The notice is paid for out of the limit first; the comparison keeps the unsigned subtraction
    // from wrapping round.
    const std::size_t budget = limit > notice.size() ? limit - notice.size() : 0;
    // The head gets at most a third of the budget and ends after a full line if it holds one. The
    // tail gets the rest, so the end of the report keeps the larger share.
    std::string_view head = cut_before_partial_character(text, budget / 3);
    if (auto nl = head.rfind('\n'); nl != std::string_view::npos) head = head.substr(0, nl + 1);
    // Measured before the trailing line breaks are dropped, so the result can only get shorter
    // than planned.
    const std::size_t head_length = head.size();
    while (!head.empty() && head.back() == '\n') head.remove_suffix(1);
    // The budget is smaller than the text here, so the tail starts beyond the head and no byte
    // appears twice.
    std::size_t tail_start = text.size() - std::min(text.size(), budget - head_length);
    while (tail_start < text.size() && (static_cast<unsigned char>(text[tail_start]) & 0xC0) == 0x80) ++tail_start;
    std::string_view tail = text.substr(tail_start);
    if (auto nl = tail.find('\n'); nl != std::string_view::npos) tail.remove_prefix(nl + 1);
    return std::string(head) + notice + std::string(tail);
}

}  // namespace tickreel::crashreport
