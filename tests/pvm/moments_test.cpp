/*
 * Checks the moments found in a fight: big hits, close calls and gaps between attacks, with their
 * ranks. It also covers the steps around them: cutting a window of events, grouping kills, caching
 * finished fights and marking those still live. The single-fight tests go through moments_of and
 * compare the short text that kinds makes of the result; the cache test goes through a whole
 * request on a journal.
 */
#include <gtest/gtest.h>

#include "pvm/events.h"
#include "pvm/journal_window.h"
#include "pvm/moments.h"

namespace tickreel::pvm::moments {
namespace {

using namespace sample;

// The fight is that of the first npc_kill in the index. The events must hold one, since front() of
// an empty list is undefined.
std::optional<FightMoments> moments_of(const std::vector<Event>& events) {
    const auto index = storage::index_events_by_type(events);
    AttackerMemo memo;
    return fight_moments(*events_of_type(index, "npc_kill").front(), index, memo);
}

std::string kinds(const FightMoments& f) {
    std::string out;
    for (const auto& m : f.moments) {
        // Indexed by the value of MomentKind, so the names must stay in the order of that enum.
        static constexpr const char* kNames[] = {"hit", "close", "gap"};
        out += std::string(kNames[static_cast<int>(m.kind)]) + "@" + std::to_string(m.tick) + "#" +
               std::to_string(m.rank) + ";";
    }
    return out;
}

Event taken(std::int64_t tick, std::int64_t amount, const std::string& hitsplat = "DAMAGE_ME") {
    return event("damage_taken", tick, {{"amount", amount}, {"hitsplat", hitsplat}});
}

TEST(Moments, BigHitsFromFifteenPercentOfMaxHitPoints) {
    // 15 % of 99 is 14.85, so a hit of 15 is big and one of 14 isn't.
    std::vector<Event> events{kill("Vorkath", 100, 130), row(100, 99)};
    // Ticks 103 and 105 get 20, the others 15.
    for (std::int64_t t = 101; t <= 107; ++t) events.push_back(taken(t, 15 + (t == 103 || t == 105 ? 5 : 0)));
    events.push_back(taken(110, 14));
    // Hits of one tick are added up: 10 + 7 + 5 = 22 makes tick 111 the biggest, though none of
    // the three would count alone.
    events.push_back(taken(111, 10));
    events.push_back(taken(111, 7));
    events.push_back(taken(111, 5));
    events.push_back(taken(112, 90, "POISON"));
    events.push_back(taken(113, 0));
    auto f = moments_of(events);
    ASSERT_TRUE(f);
    // Five hits are kept and listed by tick, not by rank. Among the equal hits of 15 the earliest
    // win, so 104, 106 and 107 drop out. The 90 of poison doesn't count.
    EXPECT_EQ(kinds(*f), "hit@101#4;hit@102#5;hit@103#2;hit@105#3;hit@111#1;");
    EXPECT_EQ(f->moments.back().hits, (std::vector<std::int64_t>{10, 7, 5}));
    EXPECT_EQ(f->moments.back().amount, 22);
    EXPECT_EQ(f->max_hp, 99);
    EXPECT_EQ(f->gaps_missing, "attacks");
}

TEST(Moments, CloseCallsAreLowStretchesThePlayerLived) {
    // 19 of 99 is 19.2 % and low, 20 of 99 is 20.2 % and ends the stretch at 104. The stretch from
    // 105 reaches 0 hit points, so it is a death and no close call. The one from 108 is still low
    // when the rows run out and has no end.
    auto f = moments_of({kill("Vorkath", 100, 120), row(100, 50), row(101, 19), row(102, 10), row(103, 10, 100),
                         row(104, 20), row(105, 5), row(106, 0), row(107, 50), row(108, 12)});
    ASSERT_TRUE(f);
    EXPECT_EQ(kinds(*f), "close@101#1;close@108#2;");
    const auto& first = f->moments[0];
    // Lowest goes by share, not by points: 10 of 100 at tick 103 is less than 10 of 99 at 102.
    EXPECT_EQ(first.low_tick, 103);
    EXPECT_EQ(first.end_tick, 104);
    const auto& open = f->moments[1];
    EXPECT_FALSE(open.end_tick);
}

TEST(Moments, GapsOfAWholeAttackOrMore) {
    auto f =
        moments_of({kill("Vorkath", 100, 140), worn(90, 4151), attack(100), attack(106), attack(113), attack(121)});
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->gaps_known);
    // The whip attacks every 4 ticks. The steps of 6 and 7 ticks lose 2 and 3, less than an
    // attack; 113 to 121 is 8 and loses 4. The last gap runs from 121 to the kill at 140. A gap
    // carries the tick of the attack it starts from.
    EXPECT_EQ(kinds(*f), "gap@113#2;gap@121#1;");
    EXPECT_TRUE(f->moments[1].last);
    EXPECT_EQ(f->moments[1].end_tick, 140);
    EXPECT_EQ(f->moments[1].weapon, "Abyssal whip");
    // Item 1 has no known attack speed, so no gap can be judged.
    auto unknown = moments_of({kill("Vorkath", 100, 140), worn(90, 1), attack(100), attack(106)});
    EXPECT_EQ(unknown->gaps_missing, "speed");
}

TEST(Moments, WindowEventsCarryTheLatestOfEachTypeIn) {
    // The window from 5 to 9 includes both ends. From before it comes the latest prayers event, so
    // the state at the start is known; the event without a type is not carried in. The answer
    // keeps the list's order, which puts the carried event last.
    const std::vector<Event> events{prayers(1, "a"),
                                    prayers(2, "b"),
                                    Event{{"ts", at(2)}},
                                    prayers(5, "c"),
                                    prayers(9, "d"),
                                    prayers(10, "e"),
                                    Event{{"type", "prayers"}, {"ts", at(2)}}};
    auto cut = window_events(events, at(5), at(9));
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[2]["ts"], at(2));
    EXPECT_FALSE(cut[2].contains("overhead"));  // of equal times the later in the list
}

TEST(Moments, KillsAreGroupedByFifteenMinutesAndTwoHundredKills) {
    std::vector<Event> kills;
    // 100 ticks are a minute. The third kill comes 2 minutes after the second but 16 after the
    // first, so the limit isn't about the pause between neighbours.
    for (std::int64_t minute : {0, 14, 16}) kills.push_back(kill("Vorkath", minute * 100, minute * 100 + 10));
    for (auto& k : kills) k["ts"] = k["tick"].get<std::int64_t>() * 600;
    std::vector<const Event*> pointers;
    // The pointers are taken once the vector is full, because push_back could move its elements
    // and leave them dangling.
    for (const auto& k : kills) pointers.push_back(&k);
    auto groups = group_kills(pointers);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].kills.size(), 2u);
    std::vector<Event> many;
    // These 201 kills span about 2 minutes, so it is the limit of 200 that splits them.
    for (int i = 0; i < 201; ++i) many.push_back(kill("Vorkath", 10 + i, 11 + i));
    pointers.clear();
    for (const auto& k : many) pointers.push_back(&k);
    groups = group_kills(pointers);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].kills.size(), 1u);
}

struct Buffer {
    std::shared_ptr<storage::EventJournal> journal = std::make_shared<storage::EventJournal>();
    std::shared_ptr<kept::LibraryCell> library = std::make_shared<kept::LibraryCell>();
    std::shared_ptr<Caches> caches = std::make_shared<Caches>();
    // The parts share the same objects, so a test can look into the cache after a request has
    // filled it.
    PvmParts parts() const { return {journal, library, caches}; }
};

TEST(Moments, OnlyKillsFifteenSecondsSettledAreCached) {
    Buffer b;
    const std::int64_t now = at(10'000);
    // (10'000 - 9'984) × 600 ms = 9.6 s, short of the 15 s; for the other kill 34 ticks give 20.4
    // s. Both are answered but just the older is stored.
    auto young = kill("Vorkath", 9'950, 9'984);  // 9.6 s old
    auto old = kill("Vorkath", 9'900, 9'966);    // 20.4 s old
    for (const auto& e : {old, young, row(10'000, 50)}) b.journal->append_event(e, state::now_ms());
    auto answer = moments_for_request(b.parts(), MomentsQuery{0, now}, now);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->fights.size(), 2u);
    EXPECT_EQ(b.caches->moments.size(), 1u);
    // Emptying the cache loses no answer: the next request works both fights out again and stores
    // the settled one once more.
    b.caches->forget_buffer();
    EXPECT_EQ(b.caches->moments.size(), 0u);
    EXPECT_EQ(moments_for_request(b.parts(), MomentsQuery{0, now}, now)->fights.size(), 2u);
    EXPECT_EQ(b.caches->moments.size(), 1u);
}

TEST(Moments, LiveHitsLoseTheirVerdict) {
    std::vector<FightMoments> fights(1);
    fights[0].moments = {Moment{.kind = MomentKind::hit, .ts = 5, .protection = "right"},
                         Moment{.kind = MomentKind::hit, .ts = 10, .protection = "right"},
                         Moment{.kind = MomentKind::close, .ts = 12}};
    // From 11 on there is just a close call, which isn't marked, so nothing is live. mark_live
    // changes the fights in place, so this call must leave them as they were for the next one.
    EXPECT_FALSE(mark_live(fights, attacks::LiveSpan{11, 20}));
    EXPECT_FALSE(fights[0].moments[1].live);
    // The start of the span is included: the hit at 10 becomes live and loses its verdict, while
    // the one at 5 keeps it.
    auto live = mark_live(fights, attacks::LiveSpan{10, 20});
    ASSERT_TRUE(live);
    EXPECT_TRUE(fights[0].moments[1].live);
    EXPECT_FALSE(fights[0].moments[1].protection);
    EXPECT_EQ(fights[0].moments[0].protection, "right");
}

}  // namespace
}  // namespace tickreel::pvm::moments
