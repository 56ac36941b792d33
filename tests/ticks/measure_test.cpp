#include <gtest/gtest.h>

#include "ticks/measure.h"

namespace tickreel::ticks {
namespace {

std::vector<double> pictures_every(double step, double until) {
    std::vector<double> out;
    for (int i = 0; i * step <= until + 1e-9; ++i) out.push_back(i * step);
    return out;
}

TEST(FillGaps, PutsMissedEdgesIntoGapsOfTwoOrThreeTicks) {
    const auto times = pictures_every(1.0 / 30, 5.0);
    struct Case {
        std::vector<double> edges;
        std::vector<TimedSpare> spares;
        double tolerance;
        std::vector<double> expected;
    };
    const std::vector<Case> cases{
        // 1.2 s: one edge near the middle, the picture nearest it without spares.
        {{1.0, 2.2}, {}, 0.07, {1.0, times[48], 2.2}},
        // 1.8 s: two near the thirds.
        {{1.0, 2.8}, {}, 0.07, {1.0, times[48], times[66], 2.8}},
        // 2.4 s: four ticks, none.
        {{1.0, 3.4}, {}, 0.07, {1.0, 3.4}},
        // 1.5 s: none unless the tolerance reaches 0.3 s.
        {{1.0, 2.5}, {}, 0.07, {1.0, 2.5}},
        {{1.0, 2.5}, {}, 0.3, {1.0, times[45], times[60], 2.5}},
        // A spare near one point: only that one is added; the stronger of two wins.
        {{1.0, 2.8}, {{1.62, 5}, {1.64, 9}}, 0.07, {1.0, 1.64, 2.8}},
        // A spare before p − a is too early.
        {{1.0, 2.2}, {{1.5, 9}}, 0.07, {1.0, times[48], 2.2}},
    };
    for (const auto& c : cases) {
        const auto out = fill_gaps(c.edges, c.spares, times, c.tolerance);
        ASSERT_EQ(out.size(), c.expected.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_DOUBLE_EQ(out[i], c.expected[i]);
    }
}

TEST(SegmentEntry, KeepsTheSegmentsOwnEdgesFromItsStart) {
    const std::vector<double> edges{0.5, 1.9995, 2.6, 3.9992};
    EXPECT_EQ(segment_entry(edges, 0.0, 2.0, false).dump(), R"({"edges":[0.5],"first":false})");
    EXPECT_EQ(segment_entry(edges, 2.0, 2.0, true).dump(), R"({"edges":[0.0,0.6000000000000001],"first":true})");
}

TEST(StopTime, IsTheLastEdgeWhenFourSecondsOrMoreFollowIt) {
    EXPECT_EQ(stop_time(std::vector<double>{}, 5.0, 1000), 1000);
    EXPECT_EQ(stop_time(std::vector<double>{}, 3.0, 1000), std::nullopt);
    EXPECT_EQ(stop_time(std::vector<double>{1.0}, 4.9, 1000), std::nullopt);
    EXPECT_EQ(stop_time(std::vector<double>{1.0}, 5.0, 1000), 2000);
    EXPECT_EQ(stop_time(std::vector<double>{1.2345}, 6.0, 1000), 2234);
}

TEST(ChangeSeries, CountsChangesAgainstThePictureBefore) {
    ChangeSeries series;
    series.push_change_value(std::vector<std::uint8_t>{0, 0, 0});
    series.push_change_value(std::vector<std::uint8_t>{0, 100, 100});
    series.push_change_value(std::vector<std::uint8_t>{0, 100, 100});
    EXPECT_EQ(series.values, (std::vector<float>{0, 2, 0}));
}

}  // namespace
}  // namespace tickreel::ticks
