// The tick finder's shared state, made once at start-up and handed to its users: the tick cache (run
// records and per-segment measuring results, in memory only) and the one permit that lets a single
// FFmpeg pass of tick finding run at a time, and the clock their time limits count on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "ticks/calibration.h"

namespace tickreel::ticks {

// When the cache holds this many entries, adding a measuring result first drops every one of them.
inline constexpr std::size_t kMostCacheEntries = 4000;

class TickCache {
public:
    TickCache() = default;
    TickCache(const TickCache&) = delete;
    TickCache& operator=(const TickCache&) = delete;

    // A copy of the value under `key`.
    std::optional<nlohmann::json> get(const std::string& key) const;
    // Copies of the values of those keys that are there.
    std::map<std::string, nlohmann::json> copy_of(const std::vector<std::string>& keys) const;
    // Adds a segment's measuring result, first dropping every entry but the run records when full.
    void put_result(const std::string& key, nlohmann::json value);
    std::size_t size() const;
    // Drops every entry (the footage they were measured from moved elsewhere).
    void clear();

    // The run's record; none when absent or unreadable.
    std::optional<RunCal> cached_run_cal(const std::string& key) const;
    // Reads the record (empty when absent or unreadable), changes it and stores it, under one hold.
    void update_run_cal(const std::string& key, const std::function<void(RunCal&)>& change);
    // The runs whose counter was found at least once (a record with a region).
    std::size_t calibrated_runs() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, nlohmann::json, std::less<>> entries_;
};

class TickState {
public:
    explicit TickState(const Clock& clock) : clock(clock) {}

    TickCache cache;
    // One FFmpeg pass of tick finding at a time in the whole program.
    std::binary_semaphore permit{1};
    // What tick finding counts its time limits on: each FFmpeg pass's and a shared clip's 30 s search.
    const Clock& clock;
};

// A caller's hold on the permit: taken when the finder first needs FFmpeg, given back when the slot
// is dropped or emptied.
class PermitSlot {
public:
    explicit PermitSlot(TickState& ticks) : ticks_(&ticks) {}
    ~PermitSlot() { give_back(); }
    PermitSlot(const PermitSlot&) = delete;
    PermitSlot& operator=(const PermitSlot&) = delete;

    // Holds the permit when it returns true; false when the deadline passed or `stop` was requested first.
    bool take(const std::optional<Deadline>& deadline, const std::stop_token& stop = {});
    void give_back();
    bool holds() const { return held_; }

private:
    TickState* ticks_;
    bool held_ = false;
};

}  // namespace tickreel::ticks
