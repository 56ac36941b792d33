/*
 * Keeps a mutex-guarded list of paths whose replay data is still being written, and lets other
 * threads wait for one to leave it. Marks come and go through mark and clear, or through a Mark
 * object's lifetime, and clearing wakes the waiters to look again.
 */
#include "clips/replay_data_pending.h"

#include <algorithm>
#include <chrono>

#include "state/folders/folders.h"

namespace tickreel::clips {

namespace {

constexpr auto kLook = std::chrono::milliseconds(100);

}  // namespace

void ReplayDataPending::mark(const std::filesystem::path& path) {
    std::lock_guard hold(lock_);
    pending_.push_back(path);
}

void ReplayDataPending::clear(const std::filesystem::path& path) {
    {
        std::lock_guard hold(lock_);
        // The same test as the waiters': a mark made under another spelling of the path must clear too.
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const std::filesystem::path& p) { return folders::same_path(p, path); });
        if (it != pending_.end()) pending_.erase(it);
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    cleared_.notify_all();
}

ReplayDataPending::Mark::Mark(ReplayDataPending* pending, std::filesystem::path file)
    : pending_(pending), file_(std::move(file)) {
    if (pending_) pending_->mark(file_);
}

ReplayDataPending::Mark::~Mark() {
    if (pending_) pending_->clear(file_);
}

// Takes no lock itself: its callers already own `lock_`, which can't be locked twice by one
// thread.
bool ReplayDataPending::holds(const std::filesystem::path& path) const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const std::filesystem::path& p) { return folders::same_path(p, path); });
}

bool ReplayDataPending::is_pending(const std::filesystem::path& path) const {
    std::lock_guard hold(lock_);
    return holds(path);
}

bool ReplayDataPending::wait(const std::filesystem::path& path, std::int64_t deadline_ms, const std::stop_token& stop) {
    std::unique_lock hold(lock_);
    // Looked at before the stop and the deadline, so a path that isn't pending answers true even
    // when the deadline has passed.
    while (holds(path)) {
        if (stop.stop_requested() || clock_.steady_ms() >= deadline_ms) return false;
        // A short wait, since neither a stop request nor `clock_` reaching the deadline notifies
        // `cleared_`.
        cleared_.wait_for(hold, kLook);
    }
    return true;
}

}  // namespace tickreel::clips
