/*
 * Checks two ways to round a double to a 64-bit integer: halves up, and halves away from zero.
 * Among the cases they part at the negative half, where -2.5 gives -2 and -3. Values beyond the
 * range are held at its ends, and NaN gives 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/rounding.h"

namespace tickreel {
namespace {

constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();

TEST(Rounding, HalvesGoUpOrAwayAndTheEndsSaturate) {
    // 0.49999999999999994 is the largest double below a half; adding 0.5 to it rounds to 1.0, so a
    // plain floor(v + 0.5) would give 1 instead of 0.
    struct Case {
        double v;
        std::int64_t half_up, away;
    } cases[] = {
        {-2.5, -2, -3},
        {12.5, 13, 13},
        {0.49999999999999994, 0, 0},
        // Odd whole numbers above 2^52, where adding a half rounds to the next even one.
        {4503599627370497.0, 4503599627370497, 4503599627370497},
        {-4503599627370497.0, -4503599627370497, -4503599627370497},
        {1e300, kMost, kMost},
        {-1e300, kLeast, kLeast},
        {std::nan(""), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_half_up(c.v), c.half_up) << c.v;
        EXPECT_EQ(round_away(c.v), c.away) << c.v;
    }
}

}  // namespace
}  // namespace tickreel
