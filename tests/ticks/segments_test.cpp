/*
 * Checks how a span of clip time is matched to buffered segments, and how clip time and clock time
 * convert into each other. The snapshots used here have 2 s segments that start 5 s apart on the
 * clock but follow each other without gaps on the timeline, so the two scales disagree and a
 * mix-up shows. Segment i therefore starts at 2i seconds on the timeline and at 100,000 + 5,000i
 * ms on the clock.
 */
#include <gtest/gtest.h>

#include "ticks/segments.h"

namespace tickreel::ticks {
namespace {

buffer::Snapshot snapshot_of(std::size_t count, double dur = 2.0) {
    std::vector<buffer::SnapshotSegment> segments;
    for (std::size_t i = 0; i < count; ++i) {
        buffer::SnapshotSegment s;
        s.run = "100";
        s.file = "seg_" + std::to_string(i) + ".ts";
        s.pdt = 100'000 + static_cast<std::int64_t>(i) * 5'000;  // gaps of 3 s between segments on the clock
        s.dur = dur;
        s.place = buffer::buffer_place("/f");
        segments.push_back(s);
    }
    return buffer::Snapshot::build(1, std::move(segments));
}

TEST(SegmentsAround, TakesUpToFourNeighboursOnEachSideAndTheOnesReadAhead) {
    const auto snapshot = snapshot_of(20);
    struct Case {
        double from, to;
        std::size_t first, last;
        std::vector<std::size_t> overlapping;
        double ahead = 0;
    };
    // Reading ahead moves the end only when it reaches past the four neighbours. From 9.0, 7 s
    // more reaches 16.0, still within segment 8; 9.5 s reaches 18.5, in segment 9; 20 s reaches
    // 29.0, in segment 14. Segments reached this way aren't marked as overlapping, and both ends
    // stop at the snapshot's bounds.
    const std::vector<Case> cases{
        {4.5, 5.5, 0, 6, {2}},
        {34.2, 35.0, 13, 19, {17}},
        {3.0, 9.0, 0, 8, {1, 2, 3, 4}},
        {3.0, 9.0, 0, 8, {1, 2, 3, 4}, 7.0},
        {3.0, 9.0, 0, 9, {1, 2, 3, 4}, 9.5},
        {3.0, 9.0, 0, 14, {1, 2, 3, 4}, 20.0},
        {34.2, 35.0, 13, 19, {17}, 40.0},
    };
    for (const auto& c : cases) {
        const auto around = segments_around(snapshot, c.from, c.to, c.ahead);
        ASSERT_EQ(around.size(), c.last - c.first + 1) << c.from;
        std::vector<std::size_t> overlapping;
        for (std::size_t i = 0; i < around.size(); ++i) {
            EXPECT_EQ(around[i].path, snapshot.segments[c.first + i].path());
            EXPECT_EQ(around[i].start, snapshot.t[c.first + i]);
            if (around[i].overlaps) overlapping.push_back(c.first + i);
        }
        EXPECT_EQ(overlapping, c.overlapping) << c.from;
    }
    // Twenty segments of 2 s end at 40.0, so a span starting there touches none.
    EXPECT_TRUE(segments_around(snapshot, 40.0, 50.0).empty());
}

TEST(SegmentsAround, ASavedReplaysCopySharesItsBufferSegmentsKey) {
    EXPECT_EQ(segment_key("123", "seg_7.ts"), "seg:123/seg_7.ts");
    // The run is dropped from the file name only as a leading prefix; in the next case it sits in
    // the middle and stays.
    EXPECT_EQ(segment_key("123", "123_seg_7.ts"), "seg:123/seg_7.ts");
    EXPECT_EQ(segment_key("123", "seg_123_7.ts"), "seg:123/seg_123_7.ts");
}

TEST(ClipTimeMapping, ConvertsBetweenTheTimelineAndTheClock) {
    const auto snapshot = snapshot_of(3);
    EXPECT_DOUBLE_EQ(clip_secs_to_ms(snapshot, 0, 2, 2.0), 105'000.0) << "a segment's start picks that segment";
    EXPECT_DOUBLE_EQ(clip_secs_to_ms(snapshot, 0, 2, 3.5), 106'500.0);
    // Segment 1 starts at 2.0 on the timeline and 105,000 on the clock, so 1.0 is one second
    // earlier.
    EXPECT_DOUBLE_EQ(clip_secs_to_ms(snapshot, 1, 2, 1.0), 104'000.0) << "before segment lo extrapolates";
    EXPECT_DOUBLE_EQ(ms_to_clip_secs(snapshot, 0, 2, 108'000), 4.0) << "3 s into a 2 s segment is its end";
    EXPECT_DOUBLE_EQ(ms_to_clip_secs(snapshot, 0, 2, 111'000), 5.0);
    EXPECT_DOUBLE_EQ(ms_to_clip_secs(snapshot, 0, 2, 90'000), 0.0);
    EXPECT_DOUBLE_EQ(ms_to_clip_secs(snapshot, 2, 1, 111'000), 5.0) << "lo above hi takes lo";
}

}  // namespace
}  // namespace tickreel::ticks
