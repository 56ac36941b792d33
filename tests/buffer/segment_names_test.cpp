/*
 * Tables of accepted and rejected names for segment files and run folders, checked against the
 * functions that decide whether something found on disk belongs to the buffer. The match covers
 * the whole name and minds case, so path parts, prefixes and suffixes are refused.
 */
#include <gtest/gtest.h>

#include "buffer/segment_names.h"

namespace tickreel {
namespace {

struct NameCase {
    const char* name;
    bool ok;
};

// A number has 1 to 20 digits: the row with 20 passes and the one with 21 fails.
TEST(SegmentName, AcceptsFfmpegSegmentNamesOnly) {
    const NameCase cases[] = {
        {"seg_000123.ts", true},
        {"seg_12345678901234567890.m4s", true},
        {"seg_0.ts", true},
        {"seg_.ts", false},
        {"seg_1a.ts", false},
        {"seg_123456789012345678901.ts", false},
        {"seg_1.mp4", false},
        {"init.mp4", false},
        {"../seg_1.ts", false},
        {"seg_1.ts/..", false},
        {"SEG_1.ts", false},
        {"seg_1.TS", false},
        {"", false},
        {"seg_-1.ts", false},
        {"x_seg_1.ts", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buffer::is_segment_name(c.name), c.ok) << c.name;
        // The .m4s row must pass here too, so this function does not tell the two formats apart.
        EXPECT_EQ(buffer::is_ts_segment(c.name), c.ok) << c.name;
    }
}

// The whole name is compared, not the number: seg_0.ts also means zero but lacks the six digits.
TEST(SegmentName, FirstSegmentIsExactlyNumberZero) {
    EXPECT_TRUE(buffer::is_first_segment("seg_000000.ts"));
    EXPECT_TRUE(buffer::is_first_segment("seg_000000.m4s"));
    EXPECT_FALSE(buffer::is_first_segment("seg_0.ts"));
    EXPECT_FALSE(buffer::is_first_segment("seg_000001.ts"));
}

TEST(RunName, IsOneToTwentyDigits) {
    const NameCase cases[] = {{"1", true},
                              {"1700000000000", true},
                              {"12345678901234567890", true},
                              {"", false},
                              {"123456789012345678901", false},
                              {"..", false},
                              {"17a", false},
                              {"-17", false},
                              {"17/18", false}};
    for (const auto& c : cases) EXPECT_EQ(buffer::is_run_name(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace tickreel
