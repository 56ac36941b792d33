/*
 * Holds the share limits in force and keeps them in share-limits.json between runs. They are read
 * on first use and replaced when keep_limits is given newer ones. A file that can't be read or
 * parsed, comes from another site or is out of range counts as none, and the defaults apply. The
 * limits and the time of the last ask have a lock each, so asking doesn't hold up readers.
 */
#include "share/limits.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"
#include "net/httpclient.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::share {

namespace {

constexpr std::uint64_t kLeastBytes = 1048576;
constexpr std::uint64_t kMostBytes = 17179869184;
constexpr double kLeastSecs = 10;
constexpr double kMostSecs = 14400;
constexpr std::size_t kFileCap = 64 * 1024;
constexpr std::int64_t kAskPauseMs = 60'000;

struct StoredLimits {
    std::string base;
    std::uint64_t max_bytes = 0;
    double max_secs = 0;
};

// A file lacking one of these fields is refused whole, not filled up with defaults.
constexpr auto record_fields(std::type_identity<StoredLimits>) {
    using json_text::Field;
    return std::tuple{Field{"base", &StoredLimits::base, json_text::required},
                      Field{"maxBytes", &StoredLimits::max_bytes, json_text::required},
                      Field{"maxSecs", &StoredLimits::max_secs, json_text::required}};
}

std::optional<StoredLimits> read_stored(std::string_view text) {
    StoredLimits stored;
    json::Reader reader(text);
    auto read = json_text::read_fields(reader, "KeptLimitsFile", stored);
    if (!read || !reader.finish()) return std::nullopt;
    return stored;
}

}  // namespace

// Both ends are included. A NaN length fails the comparisons and is refused as well.
bool limits_in_range(const KeptLimits& limits) {
    return limits.max_secs >= kLeastSecs && limits.max_secs <= kMostSecs && limits.max_bytes >= kLeastBytes &&
           limits.max_bytes <= kMostBytes;
}

void write_limits(json::TextWriter& w, const KeptLimits& limits) {
    w.key("maxBytes");
    w.u64(limits.max_bytes);
    w.key("maxSecs");
    w.f64(limits.max_secs);
}

KeptLimits load_kept_limits(const std::filesystem::path& data_folder) {
    const auto site = httpclient::site_origin();
    if (!site) return {};
    auto text = fsutil::read_file(data_folder / "share-limits.json", kFileCap);
    if (!text) return {};
    const auto stored = read_stored(*text);
    // Limits given by another site say nothing about what this one accepts.
    if (!stored || stored->base != *site) return {};
    const KeptLimits limits{stored->max_bytes, stored->max_secs};
    return limits_in_range(limits) ? limits : KeptLimits{};
}

// Returns a copy, because keep_limits may replace the value as soon as the lock is released.
// Defaults are remembered too, so the file is read here at most once.
KeptLimits ShareState::get_share_limits() {
    std::lock_guard hold(limits_lock_);
    if (!limits_) limits_ = load_kept_limits(data_folder_);
    return *limits_;
}

namespace {

std::string limits_text(const std::string& base, const KeptLimits& limits) {
    json::TextWriter w;
    w.begin_object();
    w.key("base");
    w.string(base);
    write_limits(w, limits);
    w.end_object();
    return w.take();
}

}  // namespace

void ShareState::keep_limits(const std::string& base, const KeptLimits& limits) {
    std::lock_guard hold(limits_lock_);
    // When nothing has been loaded yet, the file supplies the old values; without that, the first
    // answer of each run would be logged and written again though nothing had changed.
    const KeptLimits old = limits_ ? *limits_ : load_kept_limits(data_folder_);
    limits_ = limits;
    if (old.max_bytes == limits.max_bytes && old.max_secs == limits.max_secs) return;
    // Whole megabytes, rounded down: 104,857,600 bytes and 1,800 s are logged as 100 MB and 30
    // minutes.
    state::write_log_line(fmt::format("The share server takes videos of up to {} MB and {:.0f} minutes",
                                      limits.max_bytes / 1048576, limits.max_secs / 60));
    const auto file = data_folder_ / "share-limits.json";
    if (auto written = fsutil::write_atomic(file, limits_text(base, limits), fsutil::kPrivateFile); !written) {
        state::write_log_line(fmt::format("Couldn't keep the share server's limits in {}: {}", file.string(),
                                          error_text(written.error())));
    }
}

// The test and the note of the time share one lock, so two callers can't both be let through. The
// first ask passes at once; after one at 5,000 ms, a call at 64,999 is refused and one at 65,000
// passes. The time is noted before the service is asked, so an ask that fails uses up the minute
// too.
bool ShareState::take_limits_ask() {
    std::lock_guard hold(ask_lock_);
    const auto now = clock_.steady_ms();
    if (last_ask_ms_ && now - *last_ask_ms_ < kAskPauseMs) return false;
    last_ask_ms_ = now;
    return true;
}

}  // namespace tickreel::share
