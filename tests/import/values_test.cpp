/*
 * Checks that is_small_count accepts whole numbers from 0 to 10,000 and turns down fractions,
 * negatives, larger numbers and text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "import/values.h"

namespace tickreel::import {
namespace {

TEST(SmallCount, PassesWholeNumbersUpToTenThousand) {
    auto number = [](double n) { return LooseValue{LooseValue::Kind::number, false, n, {}}; };
    struct Case {
        LooseValue value;
        bool passes;
        std::int64_t count;
    } cases[] = {
        {number(0), true, 0},
        {number(10'000), true, 10'000},
        {number(9999.0), true, 9999},
        {number(10'001), false, 0},
        {number(-1), false, 0},
        {number(2.5), false, 0},
        {{LooseValue::Kind::text, false, 0, "5"}, false, 0},
    };
    for (const auto& c : cases) {
        // The value under test sits at index 1 behind a passing 1, so reading the wrong index
        // would show up in the refused cases. A refusal also gives count 0, which `passes` tells
        // apart from a real 0.
        std::vector<LooseValue> row = {number(1), c.value};
        auto [passes, count] = is_small_count(row, 1);
        EXPECT_EQ(passes, c.passes) << c.value.number;
        EXPECT_EQ(count, c.count) << c.value.number;
    }
}

}  // namespace
}  // namespace tickreel::import
