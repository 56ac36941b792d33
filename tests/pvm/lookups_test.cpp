// The lookups under every fight analysis: kill pairing, the player's state at a tick, the tick rows, the
// kill event of a kill and the loot types worth keeping.
#include "pvm/lookups.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tickreel::pvm {
namespace {

using Events = std::vector<Event>;

// No tick is set, since kills and counts are paired by ts. A kill names its monster in "name", a
// count in "boss".
Event kill_at(const std::string& name, std::int64_t ts) { return {{"type", "npc_kill"}, {"name", name}, {"ts", ts}}; }
Event count_at(const std::string& boss, std::int64_t ts) { return {{"type", "boss_kc"}, {"boss", boss}, {"ts", ts}}; }

// Keeps the order of the answer, so a comparison also checks which kill comes first. In these
// cases a kill's ts is enough to tell it from the others.
std::vector<std::int64_t> times_of(const std::vector<const Event*>& events) {
    std::vector<std::int64_t> out;
    for (const Event* e : events) out.push_back(e->at("ts").get<std::int64_t>());
    return out;
}

// A count looks for a kill of its own boss from 18 s before it to 2 s after it, both limits
// included. Failing that, it takes the latest kill of another name, if near enough: 6 s before is
// accepted and 7 s isn't. A kill taken by one count is gone for the next.
TEST(KillsOfBoss, EachKillCountTakesTheKillItsRulesAllow) {
    const struct {
        const char* what;
        Events events;
        std::vector<std::int64_t> kills;
    } cases[] = {
        {"the named kill before the count", {kill_at("Vorkath", 90'000), count_at("Vorkath", 100'000)}, {90'000}},
        {"a kill 2 s after the count", {count_at("Vorkath", 100'000), kill_at("Vorkath", 102'000)}, {102'000}},
        {"a kill more than 2 s after is passed over", {count_at("Vorkath", 100'000), kill_at("Vorkath", 102'001)}, {}},
        {"the walk reaches 18 s back", {kill_at("Vorkath", 82'000), count_at("Vorkath", 100'000)}, {82'000}},
        {"the walk stops past 18 s", {kill_at("Vorkath", 81'999), count_at("Vorkath", 100'000)}, {}},
        {"another name 6 s before is the fallback",
         {kill_at("Zulrah", 94'000), count_at("Vorkath", 100'000)},
         {94'000}},
        {"another name 7 s before isn't taken", {kill_at("Zulrah", 93'000), count_at("Vorkath", 100'000)}, {}},
        {"a named kill beats a nearer fallback",
         {kill_at("Vorkath", 95'000), kill_at("Zulrah", 99'000), count_at("Vorkath", 100'000)},
         {95'000}},
        {"the fallback is the latest kill",
         {kill_at("Zulrah", 95'000), kill_at("Kraken", 99'000), count_at("Vorkath", 100'000)},
         {99'000}},
        {"two counts 5 s apart take two kills",
         {kill_at("Vorkath", 90'000), kill_at("Vorkath", 98'000), count_at("Vorkath", 100'000),
          count_at("Vorkath", 105'000)},
         {98'000, 90'000}},
        {"a kill goes to one count only",
         {kill_at("Vorkath", 99'000), count_at("Vorkath", 100'000), count_at("Vorkath", 101'000)},
         {99'000}},
        {"another boss's count is passed over", {kill_at("Vorkath", 99'000), count_at("Zulrah", 100'000)}, {}},
    };
    for (const auto& c : cases) {
        const auto index = storage::index_events_by_type(c.events);
        // The boss is asked for in lower case while the events say "Vorkath", so the names must
        // match without regard to case.
        EXPECT_EQ(times_of(kills_of_boss(index, "vorkath")), c.kills) << c.what;
    }
}

TEST(StateAt, TheTickDecidesNearTheAskedTimeAndTheClockFurtherAway) {
    // The asked time and tick agree, as 1000 × 600 = 600'000, so a case shifts one or the other
    // just in its event.
    constexpr std::int64_t t = 600'000;
    constexpr std::int64_t tick = 1000;
    auto equipment = [](const char* id, std::int64_t ts, std::optional<std::int64_t> at_tick) {
        Event e{{"type", "equipment"}, {"id", id}, {"ts", ts}};
        // Without a tick the member is left out rather than set to null.
        if (at_tick) e["tick"] = *at_tick;
        return e;
    };
    // Two minutes old and without a tick, this event is the answer whenever the case's own event
    // is refused.
    const Event before = equipment("before", t - 120'000, std::nullopt);
    const struct {
        const char* what;
        Event event;
        const char* answer;  // the id of the event in force, or "before"
    } cases[] = {
        {"299 ms after, at the tick", equipment("late", t + 299, tick), "late"},
        {"301 ms after is never looked at", equipment("late", t + 301, tick - 5), "before"},
        {"299 ms after, a later tick", equipment("late", t + 299, tick + 1), "before"},
        {"59 s before, a later tick", equipment("near", t - 59'000, tick + 1), "before"},
        {"60 s before, a later tick", equipment("near", t - 60'000, tick + 1), "before"},
        {"61 s before, a later tick: the clock decides", equipment("far", t - 61'000, tick + 1), "far"},
        {"90 s before, a later tick: the clock decides", equipment("far", t - 90'000, tick + 9), "far"},
        {"no tick, 200 ms after", equipment("untimed", t + 200, std::nullopt), "before"},
        {"no tick, at the time", equipment("untimed", t, std::nullopt), "untimed"},
    };
    for (const auto& c : cases) {
        const Events events{before, c.event};
        const auto index = storage::index_events_by_type(events);
        const Event* found = state_at(index, "equipment", tick, t);
        // Null would mean that even the older event was missed, so the test stops before reading
        // the id.
        ASSERT_NE(found, nullptr) << c.what;
        EXPECT_EQ((*found)["id"], c.answer) << c.what;
    }
    // With no event of the type there is no state to give.
    EXPECT_EQ(state_at(storage::index_events_by_type(Events{}), "equipment", tick, t), nullptr);
}

TEST(TickRows, OfTwoRowsOfOneTickTheLaterInTimeIsKept) {
    // The two rows of tick 5 stand with the later time first, so keeping simply the last in the
    // list would give hp 10 instead of 20. The row with tick 6.5 is dropped because its tick isn't
    // whole, and the row at 4'801 lies 1 ms past the end.
    const Events events{
        {{"type", "tick"}, {"tick", 5}, {"ts", 3'100}, {"hp", 20}},
        {{"type", "tick"}, {"tick", 5}, {"ts", 3'000}, {"hp", 10}},
        {{"type", "tick"}, {"tick", 6.5}, {"ts", 3'600}, {"hp", 30}},
        {{"type", "tick"}, {"tick", 7}, {"ts", 4'200}, {"hp", 40}},
        {{"type", "tick"}, {"tick", 8}, {"ts", 4'801}, {"hp", 50}},
    };
    const auto index = storage::index_events_by_type(events);
    const auto rows = tick_rows(index, 3'000, 4'800);
    std::vector<std::pair<std::int64_t, int>> got;
    for (const auto& [tick, row] : rows) got.emplace_back(tick, (*row)["hp"].get<int>());
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, int>>{{5, 20}, {7, 40}}));
}

TEST(FindKillEvent, ByItsIdElseTheNearestWithinTwoSeconds) {
    // Around 1'000'000 the kills "early" and "named" are equally near, 1'500 ms to either side.
    // From 999'500 they are 1'000 and 2'000 ms away, so the nearer wins there even against the
    // wanted name.
    const Events events{
        {{"type", "npc_kill"}, {"id", "far"}, {"name", "Vorkath"}, {"ts", 400'000}, {"killId", "k-far"}},
        {{"type", "npc_kill"}, {"id", "early"}, {"name", "Zulrah"}, {"ts", 998'500}},
        {{"type", "npc_kill"}, {"id", "named"}, {"name", "Vorkath"}, {"ts", 1'001'500}},
        {{"type", "npc_kill"}, {"id", "edge"}, {"name", "Kraken"}, {"ts", 1'012'000}},
    };
    const auto index = storage::index_events_by_type(events);
    const struct {
        const char* what;
        std::optional<std::string> kill_id;
        std::int64_t t;
        std::optional<std::string> wanted;
        const char* answer;  // none: no kill
    } cases[] = {
        {"the id finds a kill 10 minutes away", "k-far", 1'000'000, std::nullopt, "far"},
        {"an unknown id falls back to the window", "k-none", 1'000'000, std::nullopt, "early"},
        {"equally near, the name decides", std::nullopt, 1'000'000, "vorkath", "named"},
        {"equally near, no name: the earliest", std::nullopt, 1'000'000, std::nullopt, "early"},
        {"the nearest wins over the name", std::nullopt, 999'500, "vorkath", "early"},
        {"2 s away is inside", std::nullopt, 1'010'000, std::nullopt, "edge"},
        {"more than 2 s away is outside", std::nullopt, 1'009'999, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        const Event* found = find_kill_event(index, c.kill_id, c.t, c.wanted);
        // A case without an answer expects null and must not go on to read an id.
        if (!c.answer) {
            EXPECT_EQ(found, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.what;
        EXPECT_EQ((*found)["id"], c.answer) << c.what;
    }
}

TEST(LootType, OneToTwentyCapitalsOrUnderscores) {
    // The last name kept has 20 letters, the longest allowed.
    for (const char* kept : {"NPC", "PLAYER", "EVENT_TYPE", "A", "ABCDEFGHIJKLMNOPQRST"})
        EXPECT_TRUE(is_loot_type(kept)) << kept;
    // The last one refused has 21. Lower case, digits, spaces and an empty name are refused too.
    for (const char* refused : {"", "npc", "Npc", "NPC1", "N C", "ABCDEFGHIJKLMNOPQRSTU"})
        EXPECT_FALSE(is_loot_type(refused)) << refused;
}

}  // namespace
}  // namespace tickreel::pvm
