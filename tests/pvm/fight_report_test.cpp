/*
 * Builds a fight report from a kill and the events around it, then checks its parts: length, kill
 * count, damage, supplies and prayer switches. The tests pass their events through report_of,
 * which indexes them by type and asks fight_of_kill about one of them; report_json turns a report
 * into text where the written form matters. Much of what is checked is the difference between an
 * absent value, which means nothing is known, and a zero, which means nothing happened.
 */
#include <gtest/gtest.h>

#include "json/writer.h"
#include "pvm/events.h"
#include "pvm/fight_json.h"
#include "pvm/fight_report.h"
#include "state/storage/event_index.h"

namespace tickreel::pvm {
namespace {

using namespace sample;

// The kill is the event at kill_at, by default the first, so tests put it at the head of the list.
// The events live until this returns and the report is read afterwards, so it has to hold its own
// values.
std::optional<FightReport> report_of(std::vector<Event> events, std::size_t kill_at = 0) {
    const auto index = storage::index_events_by_type(events);
    return fight_of_kill(index, events[kill_at]);
}

std::string report_json(const FightReport& report) {
    json::TextWriter w;
    // write_fight_report writes a named member, which needs an object open around it.
    w.begin_object();
    write_fight_report(w, "report", report);
    w.end_object();
    return w.take();
}

// There is no report when the start lies after the kill, when it is missing, or when the kill's
// tick isn't whole. A start on the kill's own tick is allowed and counts as 1 tick, not 0.
TEST(FightReport, AKillWithoutAUsableStartHasNone) {
    EXPECT_FALSE(report_of({kill("Vorkath", 101, 100)}));
    EXPECT_FALSE(report_of({event("npc_kill", 100, {{"name", "Vorkath"}})}));
    auto fraction = kill("Vorkath", 99, 100);
    fraction["tick"] = 100.5;
    EXPECT_FALSE(report_of({fraction}));
    EXPECT_EQ(report_of({kill("Vorkath", 100, 100)})->ticks, 1);
}

TEST(FightReport, ABareKillIsWrittenWithItsNulls) {
    // A start time 1 ms after the kill is dropped and written as null. The fight's ticks are 100 -
    // 90 = 10, while uptime counts both ends and gets 11.
    auto report = report_of({kill("Vorkath", 90, 100, {{"fightStartTs", at(100) + 1}, {"killId", "k1"}})});
    ASSERT_TRUE(report);
    EXPECT_EQ(
        report_json(*report),
        R"({"report":{"name":"Vorkath","killId":"k1","ts":60000,"tick":100,"startTick":90,"startTs":null,)"
        R"("kc":null,"ticks":10,"gameSecs":null,"uptime":{"attacks":0,"ticks":11,"basis":"count","possible":null,)"
        R"("percent":null,"ticksLost":null,"weapons":[]},"damage":null,"prayerSwitches":null,"supplies":null,)"
        R"("keptId":null}})");
}

TEST(FightReport, TheKillCountFrom2sBeforeTo18sAfter) {
    struct Case {
        std::int64_t offset;
        Event duration;
        std::optional<std::int64_t> kc;
        std::optional<double> secs;
    };
    // Both limits are inclusive, and 1 ms beyond either the count is lost with its duration. A
    // duration of 0 leaves the kill count but gives no seconds.
    const Case cases[] = {{18'000, 95, 7, 95.0},
                          {-2'000, 0, 7, std::nullopt},
                          {18'001, 95, std::nullopt, std::nullopt},
                          {-2'001, 95, std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        auto report =
            report_of({kill("Vorkath", 90, 100),
                       event("boss_kc", 0,
                             {{"ts", at(100) + c.offset}, {"boss", "Vorkath"}, {"kc", 7}, {"duration", c.duration}})});
        // The count event sits at tick 0, far from the kill, and is still found: the pairing goes
        // by ts.
        EXPECT_EQ(report->kc, c.kc) << c.offset;
        EXPECT_EQ(report->game_secs, c.secs) << c.offset;
    }
}

TEST(FightReport, DamageFromTheKillsStats) {
    // These stats hold just the damage; the hits and dps they lack come out as 0.
    auto report = report_of({kill("Vorkath", 90, 100, {{"stats", {{"damage", 500}}}})});
    ASSERT_TRUE(report->damage);
    EXPECT_EQ(report->damage->dealt, 500);
    EXPECT_EQ(report->damage->hits, 0);
    EXPECT_EQ(report->damage->dps, 0.0);
}

TEST(FightReport, SuppliesMergeAndOrder) {
    // The inventory of tick 80 is the stock at the start. Three Sharks and three Anglerfish go,
    // making 6 food, whether an item leaves the list or stays in it with quantity 0. The potion
    // names differ by their dose number and merge into one: 4 doses at first, 2 at the end, so 2
    // used.
    auto report = report_of(
        {kill("Vorkath", 90, 100),
         inventory(80, {{1, "Shark", 3, 3}, {2, "Anglerfish", 3, 3}, {3, "Prayer potion(4)"}}), row(91, 10),
         row(92, 30), inventory(92, {{2, "Anglerfish", 0, 0}, {5, "Prayer potion(3)"}, {4, "Prayer potion(2)"}}),
         row(95, 10), row(96, 40), inventory(96, {{2, "Anglerfish", 0, 0}, {4, "Prayer potion(2)"}}),
         inventory(98, {{4, "Prayer potion(2)"}})});
    ASSERT_TRUE(report->supplies);
    EXPECT_EQ(report->supplies->food, 6);
    EXPECT_EQ(report->supplies->doses, 2);
    std::string order;
    for (const auto& i : report->supplies->items) order += i.name + " " + std::to_string(i.qty) + ";";
    // Shark comes first in the inventory but second here, so equal quantities don't keep the
    // input's order.
    EXPECT_EQ(order, "Anglerfish 3;Shark 3;Prayer potion 2;");
}

TEST(FightReport, NoInventoryGivesNoSuppliesAndNothingUsedGivesZeros) {
    EXPECT_FALSE(report_of({kill("Vorkath", 90, 100)})->supplies);
    // One inventory from before the fight is enough to know that nothing was used.
    auto report = report_of({kill("Vorkath", 90, 100), inventory(10, {{1, "Shark"}})});
    ASSERT_TRUE(report->supplies);
    EXPECT_EQ(report->supplies->food, 0);
    EXPECT_TRUE(report->supplies->items.empty());
}

TEST(FightReport, OverheadSwitchesDuringTheFight) {
    // Turning Protect from Magic off and on again is no switch; the change to Protect from
    // Missiles is the one counted. A prayer known from before the fight gives 0, and no prayers
    // event at all gives null.
    auto report = report_of({kill("Vorkath", 90, 100), prayers(92, "Protect from Magic"), prayers(93, nullptr),
                             prayers(94, "Protect from Magic"), prayers(95, "Protect from Missiles")});
    EXPECT_EQ(report->prayer_switches, 1);
    EXPECT_EQ(report_of({kill("Vorkath", 90, 100), prayers(50, "Protect from Magic")})->prayer_switches, 0);
    EXPECT_FALSE(report_of({kill("Vorkath", 90, 100)})->prayer_switches);
}

TEST(FightReport, TimesNearTheEndsOfTheRangeGiveAnAnswer) {
    const auto top = std::numeric_limits<std::int64_t>::max();
    // The kill's ts is the largest int64, so adding the 18 s reach of the kill count search would
    // overflow, as would stepping back from the smallest tick.
    auto report = report_of({event("npc_kill", std::numeric_limits<std::int64_t>::min() + 1,
                                   {{"ts", top}, {"fightStartTick", std::numeric_limits<std::int64_t>::min()}})});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->ts, top);
    EXPECT_EQ(report->ticks, 1);
}

}  // namespace
}  // namespace tickreel::pvm
