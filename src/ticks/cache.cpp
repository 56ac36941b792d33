/*
 * Keeps run records and measuring results in one map behind a mutex, and lets callers hold the
 * FFmpeg permit through a slot that remembers whether it has it. Keys starting with run: mark the
 * records that outlast a full cache.
 */
#include "ticks/cache.h"

#include <algorithm>

namespace tickreel::ticks {

std::optional<nlohmann::json> TickCache::get(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

std::map<std::string, nlohmann::json> TickCache::copy_of(const std::vector<std::string>& keys) const {
    std::map<std::string, nlohmann::json> out;
    std::lock_guard guard(lock_);
    for (const auto& key : keys) {
        auto found = entries_.find(key);
        if (found != entries_.end()) out[key] = found->second;
    }
    return out;
}

void TickCache::put_result(const std::string& key, nlohmann::json value) {
    std::lock_guard guard(lock_);
    // Run records are spared, so the map can still grow past the limit when they alone fill it.
    if (entries_.size() >= kMostCacheEntries) {
        std::erase_if(entries_, [](const auto& entry) { return !entry.first.starts_with("run:"); });
    }
    entries_[key] = std::move(value);
}

void TickCache::clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
}

std::size_t TickCache::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

std::optional<RunCal> TickCache::cached_run_cal(const std::string& key) const {
    auto value = get(key);
    if (!value) return std::nullopt;
    return RunCal::from_value(*value);
}

// The change runs with the lock held, so it must not call back into this cache: the mutex isn't
// recursive.
void TickCache::update_run_cal(const std::string& key, const std::function<void(RunCal&)>& change) {
    std::lock_guard guard(lock_);
    // A new key gets a null value, which doesn't read as a record, so the change starts from an
    // empty one.
    auto& slot = entries_[key];
    RunCal record = RunCal::from_value(slot).value_or(RunCal{});
    change(record);
    slot = record.to_value();
}

std::size_t TickCache::calibrated_runs() const {
    std::lock_guard guard(lock_);
    std::size_t count = 0;
    for (const auto& [key, value] : entries_) {
        if (!value.is_object() || value.contains("edges")) continue;
        auto region = value.find("region");
        if (region != value.end() && region->is_object()) ++count;
    }
    return count;
}

bool PermitSlot::take(const std::optional<Deadline>& deadline, const std::stop_token& stop) {
    if (held_) return true;
    // The wait is cut into short ones so that a caller that has gone stops waiting soon after.
    constexpr auto kLook = std::chrono::milliseconds(100);
    auto left = deadline ? deadline->left() : std::chrono::milliseconds::max();
    while (!stop.stop_requested()) {
        const auto wait = std::min(left, kLook);
        // With 250 ms left the waits are 100, 100 and 50 ms. A deadline already passed still gets
        // one try, unless a stop was requested.
        held_ = ticks_->permit.try_acquire_for(wait);
        if (held_) break;
        left -= wait;
        if (left <= std::chrono::milliseconds::zero() || (deadline && deadline->passed())) break;
    }
    return held_;
}

void PermitSlot::give_back() {
    // Lets the destructor follow an earlier call: a second release would push the semaphore past
    // its maximum of 1.
    if (!held_) return;
    held_ = false;
    ticks_->permit.release();
}

}  // namespace tickreel::ticks
