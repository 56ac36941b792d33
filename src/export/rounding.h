// The roundings the drawings and the overlay use, each saturating to the signed 64-bit range
// (not-a-number gives 0).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tickreel::drawings {

inline std::int64_t saturating_i64(double whole) {
    if (std::isnan(whole)) return 0;
    if (whole >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
    if (whole <= -9.223372036854775808e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(whole);
}

// Halves away from zero.
inline std::int64_t round_away(double v) { return saturating_i64(std::round(v)); }

// Halves up: floor(v + 0.5).
inline std::int64_t round_half_up(double v) { return saturating_i64(std::floor(v + 0.5)); }

}  // namespace tickreel::drawings
