#include <gtest/gtest.h>

#include "history/from_events.h"

namespace tickreel::history {
namespace {

using nlohmann::json;

constexpr std::int64_t T = 1'714'566'896'000;

json dink_kc(std::int64_t ts, std::int64_t kc) {
    return {{"type", "boss_kc"}, {"ts", ts},         {"boss", "Vorkath"}, {"kc", kc},
            {"source", "dink"},  {"duration", 83.4}, {"pb", true},        {"personalBest", 80.0}};
}

FoundKills found_in(std::vector<json> events) {
    const KillSource source = make_kill_source(events, {}, nullptr);
    return kills_from_events(source, events, "live");
}

TEST(KillsFromEvents, DinkAndAScreenshotThreeSecondsApartAreOneKillFromDink) {
    const json screenshot = {{"type", "boss_kc"}, {"ts", T - 3'000},        {"boss", "Vorkath"},
                             {"kc", 512},         {"source", "screenshot"}, {"icon", "vorkath"}};
    auto found = found_in({screenshot, dink_kc(T, 512)});
    ASSERT_EQ(found.kills.size(), 1u);
    const Kill& k = found.kills[0];
    EXPECT_EQ(k.id, "vorkath@" + std::to_string(T));
    EXPECT_EQ(k.secs, 83.4);
    EXPECT_EQ(k.source, "game");
    EXPECT_EQ(k.game_pb, 80.0);
    EXPECT_EQ(k.from, "live");
    EXPECT_EQ(k.start, T - 83'400);
}

TEST(KillsFromEvents, AChestFourMinutesLaterMergesAndAChestAloneIsApproximate) {
    const json kc = {{"type", "boss_kc"}, {"ts", T}, {"boss", "Theatre of Blood"}, {"kc", 40}, {"source", "dink"}};
    const json chest = {{"type", "chest"}, {"ts", T + 240'000}, {"name", "Theatre of Blood"}, {"kc", 40}};
    auto merged = found_in({kc, chest});
    ASSERT_EQ(merged.kills.size(), 1u);
    EXPECT_EQ(merged.kills[0].ts, T);
    EXPECT_TRUE(merged.kills[0].raid);
    EXPECT_FALSE(merged.kills[0].approximate);

    auto alone = found_in({chest});
    ASSERT_EQ(alone.kills.size(), 1u);
    EXPECT_TRUE(alone.kills[0].approximate);
    EXPECT_EQ(alone.kills[0].ts, T + 240'000);
    EXPECT_EQ(alone.kills[0].icon, "theatre-of-blood");
}

TEST(KillsFromEvents, DifferentCountsAreTwoKillsAndThePenanceQueenNone) {
    EXPECT_EQ(found_in({dink_kc(T, 1), dink_kc(T + 1, 2)}).kills.size(), 2u);
    EXPECT_EQ(found_in({dink_kc(T, 1), dink_kc(T + 600'000, 1)}).kills.size(), 1u);
    const json queen = {{"type", "boss_kc"}, {"ts", T}, {"boss", "Penance Queen"}};
    const json nameless = {{"type", "boss_kc"}, {"ts", T}};
    EXPECT_TRUE(found_in({queen, nameless}).kills.empty());
}

TEST(KillsFromEvents, ACombatLogKillGivesTheFightTime) {
    const json npc = {{"type", "npc_kill"}, {"ts", T - 2'000}, {"name", "Zulrah"}, {"fightStartTs", T - 62'000}};
    const json kc = {{"type", "boss_kc"}, {"ts", T}, {"boss", "Zulrah"}, {"kc", 3}, {"duration", 0}};
    auto found = found_in({npc, kc});
    ASSERT_EQ(found.kills.size(), 1u);
    EXPECT_EQ(found.kills[0].ts, T - 2'000);
    EXPECT_EQ(found.kills[0].secs, 60.0);
    EXPECT_EQ(found.kills[0].source, "combatlogger");
}

TEST(KillsFromEvents, DeathsGroupWithinTenSecondsOfTheFirst) {
    std::vector<json> deaths;
    for (std::int64_t at : {0, 8'000, 15'000}) deaths.push_back({{"type", "player_death"}, {"ts", T + at}});
    auto found = found_in(deaths);
    ASSERT_EQ(found.deaths.size(), 2u);
    EXPECT_EQ(found.deaths[0].death.ts, T);
    EXPECT_EQ(found.deaths[1].death.ts, T + 15'000);
}

TEST(KillsFromEvents, ARaidDeathNearAnOrdinaryOneIsDropped) {
    const json ordinary = {{"type", "player_death"}, {"ts", T}};
    const json in_raid = {{"type", "player_death"}, {"ts", T + 5'000}, {"raid", "Theatre of Blood"}};
    EXPECT_EQ(found_in({ordinary, in_raid}).deaths.size(), 1u);
}

TEST(DeathOfEvents, TheBossComesFromTheInstanceElseTheRegionElseABossKiller) {
    const json death = {{"type", "player_death"}, {"ts", T}};
    const json enter = {{"type", "instance"}, {"ts", T - 60'000}, {"inInstance", true}, {"encounter", "Theatre of Blood"}};
    auto with = [&](json more) {
        json d = death;
        d.update(more);
        return d;
    };
    const struct {
        const char* what;
        std::vector<json> events;  // the death first
        std::optional<std::string> boss;
    } cases[] = {
        {"instance", {with({{"regionId", 9023}, {"killer", "Zulrah"}}), enter}, "Theatre of Blood"},
        {"region", {with({{"regionId", 9023}, {"killer", "Zulrah"}})}, "Vorkath"},
        {"unknown region, boss killer", {with({{"regionId", 1}, {"killer", "Zulrah"}})}, "Zulrah"},
        {"player killer", {with({{"pvp", true}, {"killer", "Zulrah"}})}, std::nullopt},
        {"killer without a boss", {with({{"killer", "Goblin"}})}, std::nullopt},
    };
    for (const auto& c : cases) {
        const KillSource source = make_kill_source(c.events, {}, nullptr);
        const json* first = &source.events.front();
        const auto found = death_of_events(source, std::span<const json* const>(&first, 1));
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->id, "death@" + std::to_string(T)) << c.what;
        EXPECT_EQ(found->boss, c.boss) << c.what;
        EXPECT_EQ(found->boss_key.has_value(), c.boss.has_value()) << c.what;
    }
}

TEST(KillsFromEvents, CountDeathsCountsADeathSeenTwiceOnce) {
    std::vector<json> deaths;
    for (std::int64_t at : {0, 10'000, 10'001}) deaths.push_back({{"type", "player_death"}, {"ts", at}});
    const auto index = state::index_events_by_type(deaths);
    EXPECT_EQ(count_deaths(index, 0, 20'000), 2u);
}

TEST(KillsFromEvents, IconOfName) {
    EXPECT_EQ(icon_of_name("TzHaar Fight Caves"), "tztok-jad");
    EXPECT_EQ(icon_of_name("Vorkath"), "vorkath");
    EXPECT_EQ(icon_of_name("Goblin"), std::nullopt);
}

}  // namespace
}  // namespace tickreel::history
