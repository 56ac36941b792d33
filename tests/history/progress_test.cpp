/*
 * Checks how buffered video segments are joined into time spans, how those spans decide the
 * footage reported for a kill, and which boss a death is credited to. A segment's start is in
 * milliseconds and its length in seconds, so the first one here ends at 2'000.
 */
#include <gtest/gtest.h>

#include "history/progress.h"

namespace tickreel::progress {
namespace {

buffer::Segment segment(std::int64_t pdt, double dur) {
    buffer::Segment s;
    s.pdt = pdt;
    s.dur = dur;
    return s;
}

TEST(Progress, SegmentsWithAtMostASecondBetweenThemMakeOneSpan) {
    const std::vector<buffer::Segment> joined = {segment(0, 2.0), segment(3'000, 2.0)};
    EXPECT_EQ(buffer_spans(joined).size(), 1u);
    const std::vector<buffer::Segment> apart = {segment(0, 2.0), segment(3'001, 2.0)};
    const auto spans = buffer_spans(apart);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].to, 2'000);
}

// The kill at 2'500 falls between the two segments. A gap of 1'000 ms is bridged, so the span
// covers the kill; at 1'001 ms it lies outside both spans and has no footage.
TEST(Progress, ABufferSpanGivesBufferFootage) {
    history::Kill k;
    k.id = "a@2500";
    k.ts = 2'500;
    k.boss_key = "a";
    BossFacts facts;
    facts.row.boss_key = "a";
    facts.kills = {k};
    const std::vector<buffer::Segment> joined = {segment(0, 2.0), segment(3'000, 2.0)};
    EXPECT_NE(boss_json(facts, {}, buffer_spans(joined)).find(R"("keptId":null,"footage":"buffer")"),
              std::string::npos);
    const std::vector<buffer::Segment> apart = {segment(0, 2.0), segment(3'001, 2.0)};
    EXPECT_NE(boss_json(facts, {}, buffer_spans(apart)).find(R"("keptId":null,"footage":null)"), std::string::npos);
}

TEST(Progress, ADeathCountsForTheBossWithTheSameIconAndMostKills) {
    std::vector<history::Kill> kills(3);
    kills[0].boss_key = "a";
    kills[0].icon = "x";
    kills[1].boss_key = "b";
    kills[1].icon = "x";
    kills[2].boss_key = "b";
    kills[2].icon = "x";
    history::Death d;
    d.boss_key = "c";
    d.icon = "x";
    // Boss "c" has no kills, so the icon decides: "a" has one kill with it and "b" two. The
    // result's death_keys follow the order of the deaths passed in.
    const auto rows = boss_rows(kills, std::vector{d});
    EXPECT_EQ(rows.death_keys[0], "b");
}

}  // namespace
}  // namespace tickreel::progress
