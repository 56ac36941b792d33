// The share limits in force (from share-limits.json, else the defaults) and the list of clips whose
// replay data is still being written. Start-up makes one `ShareState`; the exports below this folder
// reach it through the functions start-up hands them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "export/fit.h"

namespace tickreel::share {

using KeptLimits = export_::ShareLimits;

// The limits kept in `data_folder`/share-limits.json when they came from this build's share site and lie
// in range; else the defaults (100 MiB, 1800 s). Nothing is logged.
KeptLimits load_kept_limits(const std::filesystem::path& data_folder);

class ShareState {
public:
    explicit ShareState(std::filesystem::path data_folder) : data_folder_(std::move(data_folder)) {}
    ShareState(const ShareState&) = delete;
    ShareState& operator=(const ShareState&) = delete;

    // The limits in force; read from the data folder on first use.
    KeptLimits get_share_limits();

    // A clip whose replay data is being written: each mark is undone by one clear.
    void mark_replay_data_pending(const std::filesystem::path& path);
    // Removes one mark of the path and wakes every waiter.
    void clear_replay_data_pending(const std::filesystem::path& path);
    bool is_replay_data_pending(const std::filesystem::path& path) const;
    // Waits at most `limit` while the path is marked; true when it no longer is.
    bool wait_for_replay_data(const std::filesystem::path& path, std::chrono::milliseconds limit) const;

private:
    bool pending_locked(const std::filesystem::path& path) const;

    const std::filesystem::path data_folder_;
    std::mutex limits_lock_;
    std::optional<KeptLimits> limits_;
    mutable std::mutex pending_lock_;
    mutable std::condition_variable pending_cleared_;
    std::vector<std::filesystem::path> pending_;
};

}  // namespace tickreel::share
