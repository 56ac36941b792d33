// A stretch of program-clock time, as the footage, its deletions and the journal's thinning speak of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace tickreel::storage {

// [start, end) in Unix ms.
struct TimeRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const TimeRange&) const = default;
};

// Whether `ms` lies in one of the ranges.
inline bool in_any(std::span<const TimeRange> ranges, std::int64_t ms) {
    return std::any_of(ranges.begin(), ranges.end(), [ms](const TimeRange& r) { return r.start <= ms && ms < r.end; });
}

}  // namespace tickreel::storage
