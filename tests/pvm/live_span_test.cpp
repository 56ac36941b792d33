/*
 * Checks when a run of fighting counts as still live, and from when until when. Events go one by
 * one into a LiveTracker, which is then asked for its span at a given now; the last test asks the
 * same of an EventJournal through buffer_live_span. The cases come largely in pairs 1 ms apart,
 * one on either side of a limit. Times are plain milliseconds, mostly without ticks.
 */
#include <gtest/gtest.h>

#include "pvm/events.h"
#include "pvm/live_span.h"

namespace tickreel::pvm::attacks {
namespace {

using sample::Event;

// Unlike sample::event it sets no tick, so a case that needs one has to pass it in more.
Event at_ms(const std::string& type, std::int64_t ts, Event more = Event::object()) {
    more["type"] = type;
    more["ts"] = ts;
    return more;
}
Event activity(std::int64_t ts) { return at_ms("attack", ts); }

// The events are fed in list order, and now is applied once they are all in.
std::optional<LiveSpan> span_of(const std::vector<Event>& events, std::int64_t now) {
    LiveTracker tracker;
    for (const auto& e : events) tracker.feed(e);
    return tracker.span(now);
}

TEST(LiveSpan, TheCasesAtTheEdges) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::int64_t now;
        std::optional<std::int64_t> since;
        std::optional<std::int64_t> until;
    };
    // A run stays live until 65 s after its last activity: 59'999 + 65'000 = 124'999. A kill at
    // most 3'600 ms before that activity caps it at 15 s after the kill: 6'400 + 15'000 = 21'400.
    // The run starts anew after 60 s of quiet, after a death, or when a kill came 10 s or more
    // before the next activity. The end itself is outside, so now = until gives none.
    const Case cases[] = {
        {"no activity", {at_ms("npc_kill", 100)}, 100, std::nullopt, std::nullopt},
        {"59,999 ms apart: one run", {activity(0), activity(59'999)}, 60'000, 0, 124'999},
        {"60,000 ms apart: two runs", {activity(0), activity(60'000)}, 60'000, 60'000, 125'000},
        {"a kill 3,600 ms before the last activity caps until",
         {activity(0), at_ms("npc_kill", 6'400), activity(10'000)},
         10'000,
         0,
         21'400},
        {"a kill 3,601 ms before does not",
         {activity(0), at_ms("npc_kill", 6'399), activity(10'000)},
         10'000,
         0,
         75'000},
        {"now = until gives none", {activity(0)}, 65'000, std::nullopt, std::nullopt},
        {"now just before until", {activity(0)}, 64'999, 0, 65'000},
        {"a death at the last activity ends it",
         {activity(0), at_ms("player_death", 0)},
         1,
         std::nullopt,
         std::nullopt},
        {"leaving an instance after it ends it",
         {activity(0), at_ms("instance", 5, {{"inInstance", false}})},
         1,
         std::nullopt,
         std::nullopt},
        {"a death between activities starts the run after it",
         {activity(0), at_ms("player_death", 1'000), activity(2'000)},
         2'000,
         2'000,
         67'000},
        {"a kill 10 s before the later activity splits the run",
         {activity(0), at_ms("npc_kill", 1'000), activity(11'000)},
         11'000,
         11'000,
         76'000},
        {"a kill 9,999 ms before it does not",
         {activity(0), at_ms("npc_kill", 1'001), activity(11'000)},
         11'000,
         0,
         76'000},
        {"poison and nothing taken are no activity",
         {at_ms("damage_taken", 0, {{"amount", 5}, {"hitsplat", "POISON"}}), at_ms("damage_taken", 0, {{"amount", 0}})},
         0,
         std::nullopt,
         std::nullopt},
        {"an NPC attack needs its tick",
         {at_ms("npc_attack", 0), at_ms("npc_attack", 100, {{"tick", 1}})},
         100,
         100,
         65'100},
    };
    for (const auto& c : cases) {
        auto span = span_of(c.events, c.now);
        EXPECT_EQ(span.has_value(), c.since.has_value()) << c.what;
        // The line above has already reported a mismatch; this keeps the checks below from reading
        // an empty optional.
        if (!span || !c.since) continue;
        EXPECT_EQ(span->since, *c.since) << c.what;
        EXPECT_EQ(span->until, *c.until) << c.what;
    }
}

TEST(LiveSpan, TheJournalsSpanReadsOnlyTheLinesItNeeds) {
    storage::EventJournal journal;
    // Five hits at 1'000, 1'600, 2'200, 2'800 and 3'400 ms make the run.
    for (std::int64_t t = 0; t < 5; ++t)
        journal.append_event(at_ms("damage_taken", 1'000 + t * 600, {{"amount", 3}}), state::now_ms());
    // Venom is no activity, so the end counts from the hit at 3'400. The question is asked at
    // 4'000 on the events' own clock, although append_event is given the real time.
    journal.append_event(at_ms("damage_taken", 4'000, {{"amount", 3}, {"hitsplat", "VENOM"}}), state::now_ms());
    auto span = buffer_live_span(journal, 4'000);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->since, 1'000);
    EXPECT_EQ(span->until, 3'400 + 65'000);
}

}  // namespace
}  // namespace tickreel::pvm::attacks
