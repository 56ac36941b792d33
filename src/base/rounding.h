// Roundings of doubles that come from outside to whole numbers, each saturating to the signed 64-bit range
// (not-a-number gives 0).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tickreel {

inline std::int64_t saturating_i64(double whole) {
    if (std::isnan(whole)) return 0;
    if (whole >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
    if (whole <= -9.223372036854775808e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(whole);
}

// Halves away from zero.
inline std::int64_t round_away(double v) { return saturating_i64(std::round(v)); }

// Halves up. The fraction is compared on its own: floor(v + 0.5) would round 0.49999999999999994 up, and
// odd numbers above 2^52 to the next even one.
inline std::int64_t round_half_up(double v) {
    double r = std::floor(v);
    if (v - r >= 0.5) r += 1;
    return saturating_i64(r);
}

}  // namespace tickreel
