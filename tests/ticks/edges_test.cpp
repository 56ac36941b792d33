/*
 * Checks what the finder reports, caches and logs when it gets no usable picture. The segment
 * files hold a single letter and the FFmpeg path doesn't exist, so a pass that is started can only
 * fail, and a test that sees no such failure shows that none was started. Each test has its own
 * folder and `TickState`, while the log is shared, so log checks read only what came after a mark.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_log.h"
#include "support/test_support.h"
#include "ticks/edges.h"

namespace tickreel::ticks {
namespace {

// Segments of run `run` from timeline second `start` (clock ms `ms`) whose files exist but hold no footage: any
// FFmpeg pass over them would fail.
std::vector<TickSegment> empty_files(const std::filesystem::path& dir, const std::vector<double>& durations,
                                     const std::string& run = "5", double start = 0, std::int64_t ms = 5000) {
    // Timeline and clock advance together from separate origins. With `start` 3.75 and `ms`
    // 90'000, the second segment of 1.25 s begins at 5.0 s on the timeline and at 91'250 on the
    // clock.
    std::vector<TickSegment> out;
    std::filesystem::create_directories(dir / run);
    const double first = start;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        const auto path = dir / run / ("seg_" + std::to_string(i) + ".ts");
        std::ofstream(path) << "x";
        out.push_back({run, "seg:" + run + "/" + path.filename().string(), path, start, durations[i],
                       ms + static_cast<std::int64_t>((start - first) * 1000), true});
        start += durations[i];
    }
    return out;
}

TEST(FindTickEdges, TooLittleFootageToSearchIsTriedWithoutFfmpeg) {
    testing::TempDir dir;
    TickState ticks{SystemClock::instance()};
    auto& log = testing::TestLog::instance();
    const auto mark = log.mark();
    PermitSlot slot(ticks);
    const Finder finder{ticks,
                        {dir.path(), "/no/such/ffmpeg", std::nullopt, SystemClock::instance()},
                        dir.path() / "buffer",
                        {},
                        nullptr};
    // Three segments of 1.3 s give 3.9 s of footage, which is too little to search. The range
    // still gets a span, marked as not calibrated.
    const auto found = find_tick_edges(finder, empty_files(dir.path(), {1.3, 1.3, 1.3}), slot, 0.0, 3.9);
    EXPECT_FALSE(found.searched);
    EXPECT_EQ(found.edges.spans, (std::vector<TickSpan>{{0.0, 3.9, false}}));
    EXPECT_NE(log.since(mark).find("No tick counter in run 5"), std::string::npos);
    // The stretch is kept in clock time: 5000 + 3900 ms = 8900. It is recorded although no FFmpeg
    // ran, and the permit was taken as well.
    EXPECT_EQ(ticks.cache.cached_run_cal("run:5")->tried, (std::vector<Tried>{{5000, 8900}}));
    EXPECT_TRUE(slot.holds());
}

TEST(FindTickEdges, AFailedSearchRecordsNothingAndIsTriedAgainNextTime) {
    testing::TempDir dir;
    TickState ticks{SystemClock::instance()};
    auto& log = testing::TestLog::instance();
    const auto mark = log.mark();
    const Finder finder{ticks,
                        {dir.path(), "/no/such/ffmpeg", std::nullopt, SystemClock::instance()},
                        dir.path() / "buffer",
                        {},
                        nullptr};
    // Ten seconds are enough for a search to begin, so here the missing FFmpeg is reached and
    // `searched` is true.
    const auto segments = empty_files(dir.path(), {2, 2, 2, 2, 2});
    // Both calls share `ticks` but have a permit slot of their own. The second one searches again
    // because the first left nothing in the cache.
    for (int call = 0; call < 2; ++call) {
        PermitSlot slot(ticks);
        const auto found = find_tick_edges(finder, segments, slot, 1.0, 9.0);
        EXPECT_TRUE(found.searched);
        EXPECT_EQ(found.edges.spans, (std::vector<TickSpan>{{1.0, 9.0, false}}));
    }
    // A failure says nothing about whether the footage has a counter. A tried stretch recorded
    // here would count as a finished search that found none.
    EXPECT_FALSE(ticks.cache.cached_run_cal("run:5"));
    const auto lines = log.since(mark);
    EXPECT_NE(lines.find("Couldn't look for the tick counter in run 5: Can't start FFmpeg: No such file or directory "
                         "(os error 2)"),
              std::string::npos)
        << lines;
}

// Each run is looked at over its own stretch of the range, in timeline order; a run whose footage the caller
// counted as overlapping but that lies past the range's end is not looked at.
TEST(FindTickEdges, ARangeOverTwoRunsGivesEachRunItsSpansInOrder) {
    testing::TempDir dir;
    TickState ticks{SystemClock::instance()};
    auto& log = testing::TestLog::instance();
    const auto mark = log.mark();
    // The lengths are multiples of 1/8 s, which a double holds exactly, so the spans can be
    // compared for equality. Run 5 covers 0–3.75 s and run 6 covers 3.75–7.5 s; run 7 starts at
    // 7.125 s, past the range's end at 7.0, though its segment is flagged as overlapping.
    auto segments = empty_files(dir.path(), {1.25, 1.25, 1.25}, "5", 0, 5000);
    for (const auto& s : empty_files(dir.path(), {1.25, 1.25, 1.25}, "6", 3.75, 90'000)) segments.push_back(s);
    for (const auto& s : empty_files(dir.path(), {1.25}, "7", 7.125, 200'000)) segments.push_back(s);
    PermitSlot slot(ticks);
    const Finder finder{ticks,
                        {dir.path(), "/no/such/ffmpeg", std::nullopt, SystemClock::instance()},
                        dir.path() / "buffer",
                        {},
                        nullptr};
    const auto found = find_tick_edges(finder, segments, slot, 0.5, 7.0);
    EXPECT_EQ(found.edges.spans, (std::vector<TickSpan>{{0.5, 3.75, false}, {3.75, 7.0, false}}));
    // The tried stretch covers all of the run's footage, not just the part asked for: it begins at
    // 5000 although the range starts at 0.5 s, and run 6 is recorded up to 93'750 although the
    // range ends 0.5 s earlier.
    EXPECT_EQ(ticks.cache.cached_run_cal("run:5")->tried, (std::vector<Tried>{{5000, 8750}}));
    EXPECT_EQ(ticks.cache.cached_run_cal("run:6")->tried, (std::vector<Tried>{{90'000, 93'750}}));
    EXPECT_FALSE(ticks.cache.cached_run_cal("run:7"));
    const auto lines = log.since(mark);
    // The space after the run number is part of the search text, so a longer run name that begins
    // with the same digit can't match.
    EXPECT_LT(lines.find("No tick counter in run 5 "), lines.find("No tick counter in run 6 ")) << lines;
    EXPECT_EQ(lines.find("No tick counter in run 7 "), std::string::npos) << lines;
}

TEST(FindTickEdges, LeavesOutMissingFilesAndFriendsFootage) {
    testing::TempDir dir;
    TickState ticks{SystemClock::instance()};
    auto segments = empty_files(dir.path(), {2, 2, 2});
    std::filesystem::remove(segments[0].path);
    // The function in the last field answers true for whatever it is asked about, which rules out
    // the two segments whose files still exist.
    const Finder finder{
        ticks, {dir.path(), "/no/such/ffmpeg", std::nullopt, SystemClock::instance()}, {}, {}, [](const auto&) {
            return true;
        }};
    PermitSlot slot(ticks);
    const auto found = find_tick_edges(finder, segments, slot, 0.0, 6.0);
    // With no segment left there isn't even an uncalibrated span, and the permit is never taken.
    // Footage that is merely too short gets both.
    EXPECT_TRUE(found.edges.spans.empty());
    EXPECT_FALSE(slot.holds());
}

}  // namespace
}  // namespace tickreel::ticks
