#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ticks/chains.h"

namespace tickreel::ticks {
namespace {

std::vector<double> grid(double start, double step, int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) out.push_back(start + step * i);
    return out;
}

std::vector<std::size_t> change_frames(const ChangeRule& rule) {
    std::vector<std::size_t> out;
    std::size_t next = 0;
    while (auto i = next_edge_frame(rule, next)) out.push_back(*i);
    return out;
}

TEST(Median, TakesTheUpperMiddleInTotalOrder) {
    std::vector<float> values{3, 1, 2, 5};
    EXPECT_EQ(median(values), 3.0f);
    std::vector<float> none;
    EXPECT_EQ(median(none), 0.0f);
    std::vector<float> zeros{+0.0f, -0.0f, -0.0f};
    EXPECT_TRUE(std::signbit(median(zeros)));
    std::vector<float> more_positive{+0.0f, -0.0f, +0.0f};
    EXPECT_FALSE(std::signbit(median(more_positive)));
}

TEST(ChangeRule, PicksPicturesAboveTheThresholdAndTwiceTheirNeighbours) {
    struct Case {
        std::vector<float> values;
        std::vector<std::uint8_t> keyframes;
        std::vector<float> baselines;
        float floor;
        std::vector<std::size_t> expected;
    };
    const std::vector<Case> cases{
        // Both 4·baseline and 4·floor below 0.4: the threshold is 0.4, reached exactly.
        {{0, 0.4f, 0, 0.39f, 0}, {}, {0.05f, 0.05f, 0.05f, 0.05f, 0.05f}, 0.05f, {1}},
        // The first and last pictures compare with a missing neighbour as 0.
        {{5, 0, 0, 5}, {}, {0, 0, 0, 0}, 0, {0, 3}},
        // A masked picture never counts.
        {{0, 9, 0}, {0, 1, 0}, {0, 0, 0}, 0, {}},
        // Two equal values side by side: neither is twice the other.
        {{0, 6, 6, 0}, {}, {0, 0, 0, 0}, 0, {}},
        // The place's noise floor and the picture's baseline raise the threshold.
        {{0, 7, 0, 9, 0}, {}, {0, 0, 0, 2.5f, 0}, 2.0f, {}},
        {{0, 8, 0, 9, 0}, {}, {0, 0, 0, 2.0f, 0}, 2.0f, {1, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(change_frames({c.values, c.keyframes, c.baselines, c.floor}), c.expected);
    }
}

TEST(TickChains, LinkTimesOneOrTwoTicksApart) {
    EXPECT_TRUE(tick_chains(grid(0, 0.6, 2), 0.07).empty());
    const auto one_missing = tick_chains(std::vector<double>{0, 1.2, 2.4, 3.0}, 0.07);
    ASSERT_EQ(one_missing.size(), 1u);
    EXPECT_EQ(one_missing[0], (Chain{0, 1, 2, 3}));
    const auto broken = tick_chains(std::vector<double>{0, 0.6, 1.2, 3.0, 3.6, 4.2}, 0.07);
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_EQ(broken[0], (Chain{0, 1, 2}));
    EXPECT_EQ(broken[1], (Chain{3, 4, 5}));
    EXPECT_TRUE(tick_chains(std::vector<double>{1, 1, 1, 1}, 0.5).empty());
}

TEST(GridScore, CountsCoveredTimeAndChargesUnchainedTimes) {
    EXPECT_DOUBLE_EQ(grid_score(grid(0, 0.6, 11), 6.0, 0.07), 1.0);
    // A 1.8 s gap between two chains is three ticks: covered.
    EXPECT_NEAR(grid_score(std::vector<double>{0, 0.6, 1.2, 3.0, 3.6, 4.2}, 4.2, 0.07), 1.0, 1e-12);
    // A gap of 3.0 s is past 2.5 s: not covered.
    EXPECT_NEAR(grid_score(std::vector<double>{0, 0.6, 1.2, 4.2, 4.8, 5.4}, 5.4, 0.07), 2.4 / 5.4, 1e-12);
    // Each unchained time costs 0.3 s.
    EXPECT_NEAR(grid_score(std::vector<double>{0, 0.6, 1.2, 1.5}, 1.5, 0.07), (1.2 - 0.3) / 1.5, 1e-12);
    EXPECT_EQ(grid_score(std::vector<double>{}, 5.0, 0.07), 0.0);
    EXPECT_EQ(grid_score(grid(0, 0.6, 5), 0.0, 0.07), 0.0);
}

TEST(TimeTolerance, IsOnePointTwoMeanSpacingsButAtLeastSeventyMs) {
    EXPECT_DOUBLE_EQ(time_tolerance(grid(0, 1.0 / 30, 31)), 0.07);
    EXPECT_NEAR(time_tolerance(grid(0, 0.1, 11)), 0.12, 1e-12);
    EXPECT_DOUBLE_EQ(time_tolerance(std::vector<double>{5}), 0.07);
}

}  // namespace
}  // namespace tickreel::ticks
