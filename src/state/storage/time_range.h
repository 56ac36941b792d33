// A stretch of program-clock time, as the footage, its deletions, the journal's thinning and its reads speak
// of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

namespace tickreel::storage {

// From `start` to `end` in Unix ms. `start` always belongs to it; `end` only when `end_included`: footage
// and its deletions end before their `end` ([start, end)), a read of the journal takes events through it
// ([start, end]).
struct TimeRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool end_included = false;

    // [first, last], both ends included.
    static constexpr TimeRange through(std::int64_t first, std::int64_t last) { return {first, last, true}; }
    // [first, the end of time].
    static constexpr TimeRange since(std::int64_t first) {
        return through(first, std::numeric_limits<std::int64_t>::max());
    }
    // [the start of time, last].
    static constexpr TimeRange until(std::int64_t last) {
        return through(std::numeric_limits<std::int64_t>::min(), last);
    }
    // All of time.
    static constexpr TimeRange all() { return since(std::numeric_limits<std::int64_t>::min()); }

    bool holds(std::int64_t ms) const { return start <= ms && (end_included ? ms <= end : ms < end); }
    bool operator==(const TimeRange&) const = default;
};

// Whether `ms` lies in one of the ranges.
inline bool in_any(std::span<const TimeRange> ranges, std::int64_t ms) {
    return std::any_of(ranges.begin(), ranges.end(), [ms](const TimeRange& r) { return r.holds(ms); });
}

}  // namespace tickreel::storage
