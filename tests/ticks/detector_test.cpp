/*
 * Checks the detector from its smallest step to its result: counting changed pixels, averaging
 * cells, then turning one value per picture into tick edges. The edge tests build their input as
 * mostly zero values with a few pulses, paired with evenly spaced picture times. Because the
 * pulses sit on chosen picture numbers, the expected edges can be written as plain indices.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ticks/detector.h"

namespace tickreel::ticks {
namespace {

constexpr double kFrame = 1.0 / 30;

// Each time is multiplied out from its index instead of summed, so rounding errors don't build up
// over a long row.
std::vector<double> frame_times(std::size_t n, double step = kFrame) {
    std::vector<double> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<double>(i) * step);
    return out;
}

// Values of `n` pictures 1/30 s apart, 0 except the given pictures.
std::vector<float> pulses(std::size_t n, const std::vector<std::pair<std::size_t, float>>& at) {
    std::vector<float> out(n, 0.0f);
    for (auto [i, v] : at) out[i] = v;
    return out;
}

TEST(ChangeCount, CountsDifferencesAboveTwentyFourOverTheShorterPicture) {
    const std::vector<std::uint8_t> a{0, 0, 0, 0};
    // The threshold itself doesn't count: of the differences 24, 25, 200 and 0, only 25 and 200
    // do.
    EXPECT_EQ(change_count(a, std::vector<std::uint8_t>{24, 25, 200, 0}), 2u);
    EXPECT_EQ(change_count(a, std::vector<std::uint8_t>{100}), 1u);
    // The difference is 25 in both places, once downwards and once upwards, and both directions
    // count.
    EXPECT_EQ(change_count(std::vector<std::uint8_t>{30, 5}, std::vector<std::uint8_t>{5, 30}), 2u);
}

TEST(CellMeans, DividesEdgeCellsByTheirOwnPixelCount) {
    // Ten by nine pixels make four cells of unequal size: 8×8, 2×8, 8×1 and 2×1 pixels.
    std::vector<std::uint8_t> picture(10 * 9, 2);
    picture[9 * 10 - 1] = 4;  // the bottom-right pixel, alone with one other in its cell
    CellGrid grid;
    std::vector<float> out;
    cell_means(grid, out, picture, 10, 9);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(out[2], 2.0f);
    EXPECT_EQ(out[3], 3.0f);  // (2 + 4) / (2 × 1)
    cell_means(grid, out, std::vector<std::uint8_t>(64, 9), 8, 8);
    EXPECT_EQ(out.size(), 4u) << "a picture of another size adds nothing";
    // 25 bytes are two full rows of 10 and half a row. The half row is ignored, which is why the
    // first cell sums only 16 pixels: 16 × 8 / 64 = 2. The results are added after the four
    // already in `out`.
    cell_means(grid, out, std::vector<std::uint8_t>(25, 8), 10, 9);
    ASSERT_EQ(out.size(), 8u) << "missing rows count as zeros";
    EXPECT_EQ(out[4], 2.0f);  // 16 pixels of 8 over 64
    EXPECT_EQ(out[5], 2.0f);  // 4 pixels of 8 over 16
    EXPECT_EQ(out[7], 0.0f);
}

TEST(DetectEdges, KeepsShortStrongBurstsOnTheTickGrid) {
    // Changes every 0.6 s (18 pictures), each a burst of 1, 1, 8 above the base: the edge is the third.
    std::vector<std::pair<std::size_t, float>> at;
    // The bursts start at pictures 18, 36, 54, 72 and 90, one tick of 0.6 s apart, and their
    // strongest pictures come two later, at 20, 38 and so on.
    for (std::size_t k = 1; k <= 5; ++k) {
        at.push_back({18 * k, 1});
        at.push_back({18 * k + 1, 1});
        at.push_back({18 * k + 2, 8});
    }
    const auto values = pulses(120, at);
    const auto found = detect_edges(values, frame_times(120), {});
    EXPECT_EQ(found.edges, (std::vector<std::size_t>{20, 38, 56, 74, 92}));
    EXPECT_TRUE(found.spares.empty());
}

TEST(DetectEdges, DropsLongBurstsWeakBurstsAndLoneChanges) {
    struct Case {
        const char* what;
        std::vector<float> values;
        std::vector<std::size_t> edges;
        std::size_t spares;
    };
    std::vector<float> long_bursts(60, 0.0f);
    // Five pictures from first to last span 4/30 s, about 0.133 s, just over the limit. The bursts
    // start 18 pictures apart, so their length and not their spacing rules them out.
    for (std::size_t i = 0; i < 5; ++i) long_bursts[10 + i] = long_bursts[28 + i] = long_bursts[46 + i] = 9;
    const std::vector<Case> cases{
        {"nothing at all", {}, {}, 0},
        {"all values equal", std::vector<float>(40, 3.0f), {}, 0},
        {"bursts lasting over 0.12 s", long_bursts, {}, 0},
        {"energy below 3", pulses(60, {{10, 2.9f}, {28, 2.9f}, {46, 2.9f}}), {}, 0},
        {"a lone change", pulses(60, {{10, 20}}), {}, 1},
    };
    for (const auto& c : cases) {
        const auto found = detect_edges(c.values, frame_times(c.values.size()), {});
        EXPECT_EQ(found.edges, c.edges) << c.what;
        EXPECT_EQ(found.spares.size(), c.spares) << c.what;
    }
}

TEST(DetectEdges, KeyframeBurstsPassFromHalfTheMedianOthersFromAQuarter) {
    // Plain bursts of 40; a burst of 15 at a keyframe fails (below 20), one of 11 elsewhere passes (above 10).
    auto values = pulses(90, {{0, 40}, {18, 40}, {36, 15}, {54, 11}, {72, 40}});
    std::vector<std::uint8_t> keyframes(90, 0);
    // Without this flag the burst of 15 would pass too, as it is above a quarter of the median,
    // 10. With it gone, pictures 18 and 54 are 1.2 s apart, two ticks, and still link.
    keyframes[36] = 1;
    const auto found = detect_edges(values, frame_times(90), keyframes);
    EXPECT_EQ(found.edges, (std::vector<std::size_t>{0, 18, 54, 72}));
}

TEST(DetectEdges, MergesCandidatesCloserThanThirtyFiveHundredths) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, float>> changes;  // picture (0.01 s apart), energy
        std::vector<std::size_t> edges;
    };
    // At 0.01 s per picture the gaps fall on whole picture numbers; at 30 fps, 0.35 s would be
    // 10.5 pictures. In the first case picture 120 has partners 0.6 s away on both sides, at 60
    // and 180, while 150 has one only at 210. In the second, 125 lies 0.65 s after 60 and 0.55 s
    // before 180, near enough to a tick to have the same partners as 120, so energy decides.
    const std::vector<Case> cases{
        {"0.30 s apart, the one with more partners stays",
         {{0, 10}, {60, 10}, {120, 10}, {150, 10}, {180, 10}, {210, 10}, {270, 10}},
         {0, 60, 120, 180, 270}},
        {"equal partners: the stronger stays", {{0, 10}, {60, 10}, {120, 10}, {125, 20}, {180, 10}}, {0, 60, 125, 180}},
        {"equal partners and energy: the earlier stays",
         {{0, 10}, {60, 10}, {120, 10}, {125, 10}, {180, 10}},
         {0, 60, 120, 180}},
        {"0.35 s apart both stay",
         {{0, 10}, {60, 10}, {120, 10}, {155, 10}, {215, 10}, {275, 10}},
         {0, 60, 120, 155, 215, 275}},
    };
    for (const auto& c : cases) {
        const auto found = detect_edges(pulses(300, c.changes), frame_times(300, 0.01), {});
        EXPECT_EQ(found.edges, c.edges) << c.what;
    }
}

}  // namespace
}  // namespace tickreel::ticks
