#include "share/limits.h"

#include <algorithm>

#include "base/fsutil.h"
#include "json/reader.h"
#include "net/httpclient.h"
#include "state/folders.h"

namespace tickreel::share {

namespace {

constexpr std::uint64_t kLeastBytes = 1048576;
constexpr std::uint64_t kMostBytes = 17179869184;
constexpr double kLeastSecs = 10;
constexpr double kMostSecs = 14400;
constexpr std::size_t kFileCap = 64 * 1024;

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

KeptLimits load_kept_limits(const std::filesystem::path& data_folder) {
    const auto site = httpclient::site_origin();
    if (!site) return {};
    auto text = fsutil::read_file(data_folder / "share-limits.json", kFileCap);
    if (!text) return {};
    const auto stored = read_stored(*text);
    if (!stored || stored->base != *site) return {};
    const bool in_range = stored->max_secs >= kLeastSecs && stored->max_secs <= kMostSecs &&
                          stored->max_bytes >= kLeastBytes && stored->max_bytes <= kMostBytes;
    if (!in_range) return {};
    return {stored->max_bytes, stored->max_secs};
}

KeptLimits ShareState::get_share_limits() {
    std::lock_guard hold(limits_lock_);
    if (!limits_) limits_ = load_kept_limits(data_folder_);
    return *limits_;
}

void ShareState::mark_replay_data_pending(const std::filesystem::path& path) {
    std::lock_guard hold(pending_lock_);
    pending_.push_back(path);
}

void ShareState::clear_replay_data_pending(const std::filesystem::path& path) {
    {
        std::lock_guard hold(pending_lock_);
        if (auto it = std::find(pending_.begin(), pending_.end(), path); it != pending_.end()) pending_.erase(it);
    }
    pending_cleared_.notify_all();
}

bool ShareState::is_replay_data_pending(const std::filesystem::path& path) const {
    std::lock_guard hold(pending_lock_);
    return pending_locked(path);
}

bool ShareState::wait_for_replay_data(const std::filesystem::path& path, std::chrono::milliseconds limit) const {
    std::unique_lock hold(pending_lock_);
    return pending_cleared_.wait_for(hold, limit, [&] { return !pending_locked(path); });
}

bool ShareState::pending_locked(const std::filesystem::path& path) const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const std::filesystem::path& p) { return folders::same_path(p, path); });
}

}  // namespace tickreel::share
