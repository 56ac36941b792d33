/*
 * Checks the snapshot, a list of segments laid end to end on one timeline, and its lookups by
 * time. Snapshot::build turns the durations into start offsets, and the lookups answer with
 * indices or with run and file keys for the segments that overlap a span of seconds. Most tests
 * use two-second segments, so segment i covers 2i to 2i + 2.
 */
#include <gtest/gtest.h>

#include "buffer/snapshots.h"

namespace tickreel::buffer {
namespace {

using Indices = std::vector<std::size_t>;

SnapshotSegment seg(std::string run, int n, double dur = 2.0) {
    SnapshotSegment s;
    s.run = std::move(run);
    s.file = "seg_" + std::to_string(n) + ".ts";
    s.dur = dur;
    return s;
}

// Segments of `dur` seconds, `count` of them, all in run "1".
Snapshot evenly(std::size_t count, double dur = 2.0) {
    std::vector<SnapshotSegment> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(seg("1", static_cast<int>(i), dur));
    return Snapshot::build(7, std::move(list));
}

TEST(Snapshot, OffsetsAddUpDurationsInTheGivenOrder) {
    auto snap = Snapshot::build(3, {seg("2", 0, 2.0), seg("1", 0, 1.5), seg("1", 1, 2.5)});
    EXPECT_EQ(snap.id, 3u);
    // Each offset is the sum of the durations before it: 0, then 2.0, then 2.0 + 1.5. Run "2"
    // stays in front of run "1", since nothing is sorted here.
    EXPECT_EQ(snap.t, (std::vector<double>{0.0, 2.0, 3.5}));
    EXPECT_EQ(snap.segments[0].run, "2");
    EXPECT_DOUBLE_EQ(snap.length_secs(), 6.0);
}

TEST(Snapshot, ARenumberedCopySharesItsLists) {
    const auto snap = evenly(3);
    const auto copy = snap.numbered(8);
    EXPECT_EQ(copy.id, 8u);
    EXPECT_EQ(snap.id, 7u);
    // Equal addresses prove that both snapshots use one list, so giving a new number costs no copy
    // of the segments.
    EXPECT_EQ(&copy.segments.items(), &snap.segments.items());
    EXPECT_EQ(&copy.t.items(), &snap.t.items());
}

TEST(Snapshot, EmptyGivesNothingEverywhere) {
    auto snap = Snapshot::build(1, {});
    EXPECT_TRUE(snap.segments_overlapping(-1e9, 1e9).empty());
    EXPECT_TRUE(snap.run_segments_overlapping(-1e9, 1e9).empty());
    EXPECT_FALSE(snap.segment_keys_between(std::nullopt, std::nullopt));
    EXPECT_EQ(snap.length_secs(), 0.0);
}

TEST(Snapshot, OverlapIsStrictAtBothEnds) {
    auto snap = evenly(15);
    // Segment 4 ends at exactly 10 and segment 10 starts at exactly 20; touching a bound is not
    // overlap, so both stay out.
    EXPECT_EQ(snap.segments_overlapping(10, 20), (Indices{5, 6, 7, 8, 9}));
    EXPECT_EQ(snap.segments_overlapping(11, 11.5), (Indices{5}));
    EXPECT_TRUE(snap.segments_overlapping(20, 10).empty());
}

// Run A covers 0 to 6 and run B 6 to 10. The first overlapping segment picks the run and the
// answer stops where that run ends: 3 to 9 gives only A's segments, while 6.5 to 9 starts in B and
// gives only B's.
TEST(Snapshot, RunSegmentsStayInOneRun) {
    auto snap = Snapshot::build(1, {seg("A", 0), seg("A", 1), seg("A", 2), seg("B", 0), seg("B", 1)});
    EXPECT_EQ(snap.run_segments_overlapping(3, 9), (Indices{1, 2}));
    EXPECT_EQ(snap.run_segments_overlapping(6.5, 9), (Indices{3, 4}));
    EXPECT_EQ(snap.run_segments_overlapping(0, 100), (Indices{0, 1, 2}));
    EXPECT_TRUE(snap.run_segments_overlapping(11, 20).empty());
}

// Segment 1 ends at 4 and segment 2 starts there, so the empty span 4 to 4 touches both and
// overlaps neither.
TEST(Snapshot, RunSegmentsEmptyWhenFirstStartsExactlyAtTo) {
    auto snap = evenly(5);
    EXPECT_TRUE(snap.run_segments_overlapping(4, 4).empty());
    EXPECT_EQ(snap.run_segments_overlapping(4, 4.01), (Indices{2}));
}

TEST(Snapshot, KeysWithoutBoundsAreAllSegmentsTwice) {
    auto snap = Snapshot::build(1, {seg("A", 0), seg("B", 0)});
    auto keys = snap.segment_keys_between(std::nullopt, std::nullopt);
    ASSERT_TRUE(keys);
    KeyList all{{"A", "seg_0.ts"}, {"B", "seg_0.ts"}};
    EXPECT_EQ(keys->in_range, all);
    ASSERT_TRUE(keys->all);
    EXPECT_EQ(*keys->all, all);
}

TEST(Snapshot, KeysWithAnEndHaveNoSecondSet) {
    auto snap = evenly(5);
    auto keys = snap.segment_keys_between(3.0, 5.0);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->in_range, (KeyList{{"1", "seg_1.ts"}, {"1", "seg_2.ts"}}));
    EXPECT_FALSE(keys->all);
    // With no end given, `in_range` starts at segment 3, which covers 6 to 8, and `all` still
    // lists every segment. A start of 10, the full length, matches nothing, and then there is no
    // result at all, not even `all`.
    auto open_end = snap.segment_keys_between(7.0, std::nullopt);
    ASSERT_TRUE(open_end && open_end->all);
    EXPECT_EQ(open_end->in_range, (KeyList{{"1", "seg_3.ts"}, {"1", "seg_4.ts"}}));
    EXPECT_EQ(open_end->all->size(), 5u);
    EXPECT_FALSE(snap.segment_keys_between(10.0, std::nullopt));
}

TEST(Snapshot, RunsAnHourApartLieBackToBack) {
    auto a = seg("1000", 0);
    a.pdt = 1000;
    auto b = seg("3601000", 0);
    b.pdt = 3'601'000;
    auto snap = Snapshot::build(1, {a, b});
    // The hour between the two `pdt` values leaves no gap in the offsets; the real times stay on
    // the segments.
    EXPECT_EQ(snap.t, (std::vector<double>{0.0, 2.0}));
    EXPECT_EQ(snap.segments[1].pdt, 3'601'000);
}

}  // namespace
}  // namespace tickreel::buffer
