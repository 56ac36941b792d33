/*
 * Gives hand-made events and an asked time to death_recap, then checks which tick it takes for the
 * death and what the rows up to it hold. The first test uses events whose tick and ts disagree, so
 * the tick in the answer tells which event was chosen. The second reads one recap twice, from its
 * fields and from the text death_recap_json makes of it.
 */
#include <gtest/gtest.h>

#include "pvm/death_recap.h"
#include "pvm/events.h"

namespace tickreel::pvm {
namespace {

using namespace sample;

// Takes tick and ts apart, so a death can carry one tick and lie at another time. Without
// combat_log the event has no "source" at all.
Event death(std::int64_t tick, std::int64_t ts, bool combat_log = true) {
    Event e = event("player_death", tick, {{"ts", ts}});
    if (combat_log) e["source"] = "combatlogger";
    return e;
}

TEST(DeathRecap, TheDeathTickComesFromTheCombatLogsDeathElseTheNearestTick) {
    const std::int64_t t = at(1000);
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::optional<std::int64_t> tick;
        bool from_combat_log = false;
    };
    // A combat-log death counts 8 s away but not 11 s away; a tick event counts at 2'999 ms but
    // not at 3'001 ms. Distance goes by ts, while the answer is the event's tick.
    const Case cases[] = {
        {"a combat-log death 8 s away beats a tick 100 ms away", {row(1000, 5), death(990, t + 8'000)}, 990, true},
        {"one 11 s away doesn't count", {death(990, t + 11'000), event("tick", 998, {{"ts", t + 100}})}, 998},
        {"a Dink death is passed over", {death(990, t, false), event("tick", 997, {{"ts", t - 2'999}})}, 997},
        {"the earlier of two equally near", {death(996, t - 2'000), death(1004, t + 2'000)}, 996, true},
        {"nothing within reach", {death(990, t, false), event("tick", 997, {{"ts", t - 3'001}})}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto recap = death_recap(c.events, t);
        ASSERT_EQ(recap.has_value(), c.tick.has_value()) << c.what;
        // An empty recap holds the message instead, and continue keeps the checks below from
        // reading a value that isn't there.
        if (!recap) {
            EXPECT_EQ(recap.error(), "Rivira Voveze has no game ticks around this death");
            continue;
        }
        EXPECT_EQ(recap->tick, *c.tick) << c.what;
        EXPECT_EQ(recap->from_combat_log, c.from_combat_log) << c.what;
    }
}

TEST(DeathRecap, TenRowsUpToTheDeathWithTheirHitsAndPrayers) {
    // The list is out of time order, with the death first, so the rows can't rely on the order of
    // the input.
    const std::vector<Event> events{
        death(1000, at(1000)),
        row(995, 40),
        Event{{"type", "prayers"}, {"ts", at(990)}, {"tick", 990}, {"overhead", "Protect from Magic"}},
        event("damage_taken", 995, {{"amount", 6}, {"hitsplat", "POISON"}}),
        event("damage_taken", 998, {{"amount", 30}, {"hitsplat", "DAMAGE_ME"}}),
        event("npc_attack", 996, {{"name", "Jad"}, {"style", "magic"}}),
        prayers(999, "Smite"),
        event("damage_taken", 1000, {{"amount", 40}, {"hitsplat", "DAMAGE_ME"}}),
    };
    auto recap = death_recap(events, at(1000) + 500);
    ASSERT_TRUE(recap);
    ASSERT_EQ(recap->rows.size(), 10u);
    // The asked time is 500 ms late, but the death at tick 1000 ends the rows: 991 to 1000, with
    // before = 1000 - 991 = 9.
    EXPECT_EQ(recap->rows.front().tick, 991);
    EXPECT_EQ(recap->rows.front().before, 9);
    EXPECT_EQ(recap->rows.front().ts, at(991));
    // Index 4 is tick 991 + 4 = 995. Poison gets no attacker and so no verdict on the prayer.
    const auto& poisoned = recap->rows[4];
    EXPECT_EQ(poisoned.hp, 40);
    EXPECT_FALSE(poisoned.from);
    EXPECT_FALSE(poisoned.protection);
    EXPECT_EQ(poisoned.prayers, std::vector<std::string>());
    const auto json = death_recap_json(*recap);
    EXPECT_NE(json.find(R"({"tick":995,"ts":597000,"before":5,"hits":[{"amount":6,"hitsplat":"POISON",)"
                        R"("overTime":"Poison"}],"from":null,"style":null,"protection":null,"hp":40,"maxHp":99,)"
                        R"("prayers":[],"overhead":"Protect from Magic","attacks":[],"consumed":[]})"),
              std::string::npos)
        << json;
    // Jad's attack at 996 explains the hits at 998 and 1000. The overhead set at 990 still holds
    // at 998, hence "right"; Smite from 999 makes it "none" at 1000. No tick row exists for 998,
    // so hp is null.
    EXPECT_NE(json.find(R"("tick":998,"ts":598800,"before":2,"hits":[{"amount":30,"hitsplat":"DAMAGE_ME",)"
                        R"("overTime":null}],"from":{"basis":"attack","names":["Jad"]},"style":"magic",)"
                        R"("protection":"right","hp":null,"maxHp":null,"prayers":[],)"),
              std::string::npos)
        << json;
    EXPECT_NE(
        json.find(
            R"("tick":1000,"ts":600000,"before":0,"hits":[{"amount":40,"hitsplat":"DAMAGE_ME",)"
            R"("overTime":null}],"from":{"basis":"attack","names":["Jad"]},"style":"magic","protection":"none",)"),
        std::string::npos)
        << json;
    EXPECT_TRUE(json.starts_with(R"({"death":{"tick":1000,"ts":600000,"basis":"combatlogger"},"rows":[)")) << json;
}

}  // namespace
}  // namespace tickreel::pvm
