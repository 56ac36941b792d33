/*
 * Reads and writes a run's stored clock correction, with the JSON text handling kept apart from
 * the file access. A missing or oversized file and malformed text both end as no correction, so
 * callers can't tell them apart.
 */
#include "buffer/sync_file.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/fsutil.h"
#include "json/writer.h"

namespace tickreel::buffer {
namespace {

constexpr std::string_view kSyncFile = "sync.json";
constexpr std::size_t kMaxSyncBytes = 64 * 1024;

}  // namespace

std::optional<std::int64_t> parse_sync_json(std::string_view text) {
    // The false argument turns off exceptions: bad text comes back as a discarded value.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    auto it = value.find("correctionMs");
    if (it == value.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        // The parser stores non-negative integers as unsigned, so values above the signed maximum
        // must be refused before the cast. Fractions such as 5.0 match neither integer test.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> read_sync_file(const std::filesystem::path& run_dir) {
    auto text = fsutil::read_file(run_dir / kSyncFile, kMaxSyncBytes);
    if (!text) return std::nullopt;
    return parse_sync_json(*text);
}

std::string sync_json(std::int64_t correction_ms) {
    json::TextWriter w;
    w.begin_object();
    json_text::write_i64(w, "correctionMs", correction_ms);
    w.end_object();
    return w.take();
}

Status write_sync_file(const std::filesystem::path& run_dir, std::int64_t correction_ms) {
    return fsutil::write_atomic(run_dir / kSyncFile, sync_json(correction_ms));
}

}  // namespace tickreel::buffer
