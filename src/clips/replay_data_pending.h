// The clips and exports whose replay data is being written, which a share of the same file waits for.
// A file may be marked more than once; it stays pending until each mark is cleared.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <vector>

#include "base/clock.h"

namespace tickreel::clips {

class ReplayDataPending {
public:
    explicit ReplayDataPending(const Clock& clock) : clock_(clock) {}
    ReplayDataPending(const ReplayDataPending&) = delete;
    ReplayDataPending& operator=(const ReplayDataPending&) = delete;

    void mark(const std::filesystem::path& path);
    // Removes one mark of the path and wakes every waiter.
    void clear(const std::filesystem::path& path);
    bool is_pending(const std::filesystem::path& path) const;
    // Waits while the path is pending, until the clock reaches `deadline_ms` (steady) or `stop` is asked
    // for; true once it isn't pending. Wakes at least every 100 ms to look at the clock and the stop.
    bool wait(const std::filesystem::path& path, std::int64_t deadline_ms, const std::stop_token& stop);

    // Marks one file for its own life (a clip while its replay data is written); null: nowhere.
    class Mark {
    public:
        Mark(ReplayDataPending* pending, std::filesystem::path file);
        ~Mark();
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;

    private:
        ReplayDataPending* pending_;
        std::filesystem::path file_;
    };

private:
    // Under lock_.
    bool holds(const std::filesystem::path& path) const;

    const Clock& clock_;
    mutable std::mutex lock_;
    std::condition_variable cleared_;
    std::vector<std::filesystem::path> pending_;
};

}  // namespace tickreel::clips
