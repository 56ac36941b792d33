// Millisecond arithmetic on event times, which come from outside: it saturates rather than overflows.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/sat.h"

namespace tickreel::history {

// |a − b|, the largest value when that doesn't fit.
inline std::int64_t gap_ms(std::int64_t a, std::int64_t b) { return a > b ? sat_sub(a, b) : sat_sub(b, a); }

// Seconds as whole ms toward zero, saturating; NaN gives 0.
inline std::int64_t whole_ms(double secs) {
    const double ms = secs * 1000.0;
    if (std::isnan(ms)) return 0;
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

}  // namespace tickreel::history
