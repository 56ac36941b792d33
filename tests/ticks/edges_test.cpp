#include <gtest/gtest.h>

#include <fstream>

#include "support/test_log.h"
#include "support/test_support.h"
#include "ticks/edges.h"

namespace tickreel::ticks {
namespace {

// Segments whose files exist but hold no footage: any FFmpeg pass over them would fail.
std::vector<TickSegment> empty_files(const std::filesystem::path& dir, const std::vector<double>& durations) {
    std::vector<TickSegment> out;
    double start = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        const auto path = dir / ("seg_" + std::to_string(i) + ".ts");
        std::ofstream(path) << "x";
        out.push_back({"5", "seg:5/" + path.filename().string(), path, start, durations[i],
                       5000 + static_cast<std::int64_t>(start * 1000), true});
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
    const auto found = find_tick_edges(finder, empty_files(dir.path(), {1.3, 1.3, 1.3}), slot, 0.0, 3.9);
    EXPECT_FALSE(found.searched);
    EXPECT_EQ(found.edges.spans, (std::vector<TickSpan>{{0.0, 3.9, false}}));
    EXPECT_NE(log.since(mark).find("No tick counter in run 5"), std::string::npos);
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
    const auto segments = empty_files(dir.path(), {2, 2, 2, 2, 2});
    for (int call = 0; call < 2; ++call) {
        PermitSlot slot(ticks);
        const auto found = find_tick_edges(finder, segments, slot, 1.0, 9.0);
        EXPECT_TRUE(found.searched);
        EXPECT_EQ(found.edges.spans, (std::vector<TickSpan>{{1.0, 9.0, false}}));
    }
    EXPECT_FALSE(ticks.cache.cached_run_cal("run:5"));
    const auto lines = log.since(mark);
    EXPECT_NE(lines.find("Couldn't look for the tick counter in run 5: Can't start FFmpeg: No such file or directory "
                         "(os error 2)"),
              std::string::npos)
        << lines;
}

TEST(FindTickEdges, LeavesOutMissingFilesAndFriendsFootage) {
    testing::TempDir dir;
    TickState ticks{SystemClock::instance()};
    auto segments = empty_files(dir.path(), {2, 2, 2});
    std::filesystem::remove(segments[0].path);
    const Finder finder{
        ticks, {dir.path(), "/no/such/ffmpeg", std::nullopt, SystemClock::instance()}, {}, {}, [](const auto&) {
            return true;
        }};
    PermitSlot slot(ticks);
    const auto found = find_tick_edges(finder, segments, slot, 0.0, 6.0);
    EXPECT_TRUE(found.edges.spans.empty());
    EXPECT_FALSE(slot.holds());
}

}  // namespace
}  // namespace tickreel::ticks
