/*
 * Checks which names are accepted as a kept replay's id and as a segment's file name, each from a
 * table of names and verdicts.
 */
#include <gtest/gtest.h>

#include "kept/kept_names.h"

namespace tickreel {
namespace {

struct NameCase {
    const char* name;
    bool ok;
};

TEST(KeptNames, IdsAndSegmentFileNames) {
    // A suffix after the dash has one to three digits, and there may be one suffix at most.
    const NameCase ids[] = {
        {"17", true},  {"17-2", true},    {"17-999", true}, {"17-1000", false}, {"17-", false},
        {"-2", false}, {"17-2-3", false}, {"a", false},     {"", false},        {"123456789012345678901", false}};
    for (const auto& c : ids) EXPECT_EQ(kept::is_valid_id(c.name), c.ok) << c.name;
    // The run's digits must come before "_seg_" and more digits after it.
    const NameCase files[] = {{"17_seg_000012.ts", true}, {"17_seg_000012.m4s", true}, {"seg_000012.ts", false},
                              {"17_init.mp4", false},     {"a_seg_1.ts", false},       {"17_seg_.ts", false},
                              {"17__seg_1.ts", false},    {"_seg_1.ts", false}};
    for (const auto& c : files) EXPECT_EQ(kept::is_segment_file_name(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace tickreel
