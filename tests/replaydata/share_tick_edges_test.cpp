// A shared clip's tick edges moved onto its own timeline: spans cut to the clip, edges snapped to its
// pictures, and each footage file used once.
#include <gtest/gtest.h>

#include <filesystem>

#include "replaydata/share_tick_edges.h"
#include "kept/kept_folders.h"
#include "support/test_support.h"

namespace tickreel::replaydata {
namespace {

namespace fs = std::filesystem;

// The clip's start in footage time. It is far from zero, so a result that still includes it can't
// pass for a time on the clip.
constexpr std::int64_t kOrigin = 1'000'000;

// Times from 0 up to and including `until`: every(500, 5000) gives 11 of them.
std::vector<double> every(double step, double until) {
    std::vector<double> times;
    for (double t = 0; t <= until; t += step) times.push_back(t);
    return times;
}

TEST(SpansOnClip, AreCutToTheClipSortedAndMerged) {
    // On the clip's timeline, -500 to 300 is cut to 0 to 300 and joins 200 to 800 as 0 to 800.
    // 2000 to 9000 ends at the clip's 5000, and the last two lie wholly outside and are dropped.
    const std::vector<std::pair<double, double>> found{{kOrigin - 500.0, kOrigin + 300.0},
                                                       {kOrigin + 2000.0, kOrigin + 9000.0},
                                                       {kOrigin + 200.0, kOrigin + 800.0},
                                                       {kOrigin + 11000.0, kOrigin + 12000.0},
                                                       {kOrigin - 3000.0, kOrigin - 1000.0}};
    EXPECT_EQ(spans_on_clip(found, kOrigin, 5000), (std::vector<ClipSpan>{{0, 800}, {2000, 5000}}));
}

TEST(EdgesOnClip, NameThePictureTheyFallOn) {
    const std::vector<ClipSpan> whole{{0, 10'000}};
    // An edge is stored 1 ms past the start of the picture showing it: with pictures every 40 ms,
    // 1010 falls on the one at 1000 and gives 1001. Two edges on one picture are stored once. An
    // edge at 9000 is dropped because the pictures end at 5000, and one at 20000 because it is
    // outside the span.
    struct Case {
        std::vector<double> edges;  // ms from the origin
        std::optional<std::vector<double>> pictures;
        std::vector<std::int64_t> stored;
    } cases[] = {
        {{1000.0, 1500.0, 2000.0}, every(500, 5000), {1001, 1501, 2001}},
        {{1010.0, 1610.0, 2210.0}, every(40, 5000), {1001, 1601, 2201}},
        {{1234.2}, std::nullopt, {1235}},
        {{1000.0, 1000.4}, every(500, 5000), {1001}},
        {{1000.0, 9000.0}, every(500, 5000), {1001}},
        {{20'000.0}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        std::vector<double> found;
        for (double e : c.edges) found.push_back(kOrigin + e);
        EXPECT_EQ(edges_on_clip(found, kOrigin, c.pictures, whole), c.stored) << c.edges.front();
    }
}

// The saved name without its "17_" is the buffer's name, which is how both copies are known as the
// same footage. The buffered one is added first and stays.
TEST(AddSegmentOnce, TakesEachFootageFileOnceAndOnlyWhenItIsThere) {
    testing::TempDir dir;
    testing::write_file(dir / "buffer" / "17" / "seg_000123.ts", "x");
    testing::write_file(dir / "kept" / "5" / "17_seg_000123.ts", "x");
    testing::write_file(dir / "kept" / "5" / "17_seg_000124.ts", "x");
    const auto buffered = [&](const std::string& file) {
        return buffer::SnapshotSegment{{.run = "17", .file = file}, buffer::buffer_place(dir / "buffer")};
    };
    const auto saved = [&](const std::string& file) {
        return kept::entry_segments("5", dir / "kept" / "5", {{.run = "17", .file = file}}).at(0);
    };
    std::vector<buffer::SnapshotSegment> list;
    add_segment_once(list, "17_", buffered("seg_000123.ts"));
    add_segment_once(list, "17_", saved("17_seg_000123.ts"));
    add_segment_once(list, "17_", saved("17_seg_000124.ts"));
    // No such file was written above, so this one is left out.
    add_segment_once(list, "17_", saved("17_seg_000125.ts"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path(), dir / "buffer" / "17" / "seg_000123.ts");
    EXPECT_EQ(list[1].path(), dir / "kept" / "5" / "17_seg_000124.ts");
}

}  // namespace
}  // namespace tickreel::replaydata
