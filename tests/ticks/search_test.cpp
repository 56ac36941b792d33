/*
 * Builds synthetic pictures with a known rhythm and checks that the search finds where they
 * change. A table of change values per cell leads to a candidate crop area with its edge times;
 * the pixels of that crop and those times then lead to the exact region. Tables and crops are
 * stored picture after picture in one flat vector.
 */
#include <gtest/gtest.h>

#include "ticks/search.h"

namespace tickreel::ticks {
namespace {

constexpr std::size_t kPictures = 240;  // 8 s at 30 fps
const CellGrid kGrid{40, 24};           // 5 × 3 cells of a 160 × 96 picture

std::vector<PictureTime> pictures() {
    std::vector<PictureTime> out;
    for (std::size_t i = 0; i < kPictures; ++i) out.push_back({static_cast<double>(i) / 30, false});
    return out;
}

// A cell table where the given cells change once every 18 pictures (0.6 s) and nothing else moves.
std::vector<float> table_with(const std::vector<std::size_t>& rhythmic) {
    const std::size_t cells = kGrid.columns() * kGrid.rows();
    std::vector<float> table(kPictures * cells, 0.0f);
    // Starts at 18 because picture 0 has no picture before it to differ from.
    for (std::size_t f = 18; f < kPictures; f += 18) {
        for (auto c : rhythmic) table[f * cells + c] = 50.0f;
    }
    return table;
}

TEST(ChooseCropArea, TakesTheAreaAroundASmallRhythmicGroup) {
    const auto candidate = choose_crop_area(table_with({7}), kGrid, pictures());
    ASSERT_TRUE(candidate);
    // Cell 7 is column 2, row 1. With cells of 32 pixels it starts at 64, 32, and 8 more pixels on
    // each side give 56, 24 and a size of 48.
    EXPECT_EQ(candidate->area, (CropArea{56, 24, 48, 48}));
    EXPECT_EQ(candidate->chained_times.size(), (kPictures - 1) / 18);
}

TEST(ChooseCropArea, RefusesGroupsWiderThanFourCellsAndKeepsTheFirstOfEqualOnes) {
    // Cells 5 to 9 fill the whole middle row, so they form one group five cells wide.
    EXPECT_FALSE(choose_crop_area(table_with({5, 6, 7, 8, 9}), kGrid, pictures()));
    const auto first = choose_crop_area(table_with({0, 14}), kGrid, pictures());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->area, (CropArea{0, 0, 40, 40})) << "clamped at the picture's corner";
    EXPECT_FALSE(choose_crop_area(table_with({7}), kGrid, std::vector<PictureTime>{{0, false}}));
}

TEST(CounterRegion, FramesTheChangingPixelsOnEvenCoordinatesWithAMargin) {
    const Candidate candidate{{56, 24, 48, 48}, {}};
    std::vector<std::uint8_t> crops(kPictures * 48 * 48, 10);
    Candidate with_times = candidate;
    for (std::size_t f = 0; f < kPictures; ++f) {
        const std::uint8_t level = (f / 18) % 2 ? 200 : 10;
        for (std::size_t y = 20; y < 24; ++y) {
            for (std::size_t x = 20; x < 26; ++x) crops[f * 48 * 48 + y * 48 + x] = level;
        }
        // Edge times are the pictures where the level flips: 18, 36 and so on.
        if (f > 0 && f % 18 == 0) with_times.chained_times.push_back(static_cast<double>(f) / 30);
    }
    // The patch starts at 20, 20 in the crop, so at 76, 44 in the picture, and is 6 by 4. A margin
    // of 8 pixels at the sides and 2 above and below gives 68, 42, 22, 8.
    EXPECT_EQ(counter_region(crops, with_times, kGrid, pictures()), (Region{68, 42, 22, 8}));
    EXPECT_EQ(counter_region(crops, candidate, kGrid, pictures()), std::nullopt) << "no edge pictures";
}

TEST(CropBytes, CutsRowsAndColumns) {
    const std::vector<std::uint8_t> picture{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(crop_bytes(picture, 3, 1, 3, 1, 3), (std::vector<std::uint8_t>{5, 6, 8, 9}));
    // Cell 1 of 2 over three pictures reads indexes 1, 3 and 5.
    EXPECT_EQ(cell_series(std::vector<float>{1, 2, 3, 4, 5, 6}, 1, 3, 2), (std::vector<float>{2, 4, 6}));
}

}  // namespace
}  // namespace tickreel::ticks
