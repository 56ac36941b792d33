#include "share/limits.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "json/reader.h"
#include "json/writer.h"
#include "net/httpclient.h"
#include "state/folders.h"
#include "state/log.h"

namespace tickreel::share {

namespace {

constexpr std::uint64_t kLeastBytes = 1048576;
constexpr std::uint64_t kMostBytes = 17179869184;
constexpr double kLeastSecs = 10;
constexpr double kMostSecs = 14400;
constexpr std::size_t kFileCap = 64 * 1024;
constexpr std::int64_t kAskPauseMs = 60'000;
constexpr auto kPendingLook = std::chrono::milliseconds(100);

struct StoredLimits {
    std::string base;
    std::uint64_t max_bytes = 0;
    double max_secs = 0;
};

std::optional<StoredLimits> read_stored(std::string_view text) {
    static constexpr json::Field fields[] = {{"base", true}, {"maxBytes", true}, {"maxSecs", true}};
    StoredLimits stored;
    json::Reader reader(text);
    auto read = json::read_record(reader, {"KeptLimitsFile", fields}, [&](std::size_t i) -> Status {
        if (i == 0) return json::assign(json::read_text(reader), stored.base);
        if (i == 1) return json::assign(json::read_u64(reader), stored.max_bytes);
        return json::assign(json::read_f64(reader), stored.max_secs);
    });
    if (!read || !reader.finish()) return std::nullopt;
    return stored;
}

}  // namespace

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
    if (!stored || stored->base != *site) return {};
    const KeptLimits limits{stored->max_bytes, stored->max_secs};
    return limits_in_range(limits) ? limits : KeptLimits{};
}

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
    const KeptLimits old = limits_ ? *limits_ : load_kept_limits(data_folder_);
    limits_ = limits;
    if (old.max_bytes == limits.max_bytes && old.max_secs == limits.max_secs) return;
    state::write_log_line(fmt::format("The share server takes videos of up to {} MB and {:.0f} minutes",
                                      limits.max_bytes / 1048576, limits.max_secs / 60));
    const auto file = data_folder_ / "share-limits.json";
    if (auto written = fsutil::write_atomic(file, limits_text(base, limits), fsutil::kPrivateFile); !written) {
        state::write_log_line(fmt::format("Couldn't keep the share server's limits in {}: {}", file.string(),
                                          error_text(written.error())));
    }
}

bool ShareState::take_limits_ask() {
    std::lock_guard hold(ask_lock_);
    const auto now = clock_.steady_ms();
    if (last_ask_ms_ && now - *last_ask_ms_ < kAskPauseMs) return false;
    last_ask_ms_ = now;
    return true;
}

bool ShareState::wait_replay_data(const std::filesystem::path& path, std::int64_t deadline_ms,
                                  const std::stop_token& stop) {
    std::unique_lock hold(pending_lock_);
    while (pending_holds(path)) {
        if (stop.stop_requested() || clock_.steady_ms() >= deadline_ms) return false;
        pending_cleared_.wait_for(hold, kPendingLook);
    }
    return true;
}

void ShareState::mark_replay_data_pending(const std::filesystem::path& path) {
    std::lock_guard hold(pending_lock_);
    pending_.push_back(path);
}

void ShareState::clear_replay_data_pending(const std::filesystem::path& path) {
    {
        std::lock_guard hold(pending_lock_);
        // The same test as the waiters': a mark made under another spelling of the path must clear too.
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const std::filesystem::path& p) { return folders::same_path(p, path); });
        if (it != pending_.end()) pending_.erase(it);
    }
    pending_cleared_.notify_all();
}

bool ShareState::pending_holds(const std::filesystem::path& path) const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const std::filesystem::path& p) { return folders::same_path(p, path); });
}

bool ShareState::is_replay_data_pending(const std::filesystem::path& path) const {
    std::lock_guard hold(pending_lock_);
    return pending_holds(path);
}

std::function<void(const std::filesystem::path&, bool pending)> replay_data_marker(std::shared_ptr<ShareState> share) {
    return [share = std::move(share)](const std::filesystem::path& path, bool pending) {
        if (pending)
            share->mark_replay_data_pending(path);
        else
            share->clear_replay_data_pending(path);
    };
}

}  // namespace tickreel::share
