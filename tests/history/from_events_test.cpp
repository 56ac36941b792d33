/*
 * Checks how kills and deaths are put together from game events and from saved replays. Events go
 * through make_kill_source and then kills_from_events, which merges several reports of one kill
 * and groups deaths close in time; death_of_events and count_deaths are also tried on their own.
 * The second half writes replay folders to disk and runs kills_from_saved, where a replay's
 * summary fills in what its events lack. Times are milliseconds around the fixed moment T, while
 * durations are seconds.
 */
#include <gtest/gtest.h>

#include "history/from_events.h"
#include "support/test_support.h"

namespace tickreel::history {
namespace {

using nlohmann::json;

constexpr std::int64_t T = 1'714'566'896'000;

// A full kill report: it carries its own time in seconds, a best-time flag and the best time, so
// tests that need a gap erase fields from it.
json dink_kc(std::int64_t ts, std::int64_t kc) {
    return {{"type", "boss_kc"}, {"ts", ts},         {"boss", "Vorkath"}, {"kc", kc},
            {"source", "dink"},  {"duration", 83.4}, {"pb", true},        {"personalBest", 80.0}};
}

// The same events serve as the source to look things up in and as the events to turn into kills.
// "live" ends up in the from field of what is found.
FoundKills found_in(std::vector<json> events) {
    const KillSource source = make_kill_source(events, {}, nullptr);
    return kills_from_events(source, events, "live");
}

TEST(KillsFromEvents, DinkAndAScreenshotThreeSecondsApartAreOneKillFromDink) {
    const json screenshot = {{"type", "boss_kc"}, {"ts", T - 3'000},        {"boss", "Vorkath"},
                             {"kc", 512},         {"source", "screenshot"}, {"icon", "vorkath"}};
    // The screenshot comes first both in the list and in time, yet the kill takes its time and id
    // from the dink event, which also brings the duration.
    auto found = found_in({screenshot, dink_kc(T, 512)});
    ASSERT_EQ(found.kills.size(), 1u);
    const Kill& k = found.kills[0];
    EXPECT_EQ(k.id, "vorkath@" + std::to_string(T));
    EXPECT_EQ(k.secs, 83.4);
    EXPECT_EQ(k.source, "game");
    EXPECT_EQ(k.game_pb, 80.0);
    EXPECT_EQ(k.from, "live");
    // The start is counted back from the kill: 83.4 s is 83'400 ms.
    EXPECT_EQ(k.start, T - 83'400);
}

TEST(KillsFromEvents, AChestFourMinutesLaterMergesAndAChestAloneIsApproximate) {
    const json kc = {{"type", "boss_kc"}, {"ts", T}, {"boss", "Theatre of Blood"}, {"kc", 40}, {"source", "dink"}};
    const json chest = {{"type", "chest"}, {"ts", T + 240'000}, {"name", "Theatre of Blood"}, {"kc", 40}};
    // Name and count (40) agree, so a gap of 240 s still makes one kill, and it keeps the time of
    // the boss_kc event.
    auto merged = found_in({kc, chest});
    ASSERT_EQ(merged.kills.size(), 1u);
    EXPECT_EQ(merged.kills[0].ts, T);
    EXPECT_TRUE(merged.kills[0].raid);
    EXPECT_FALSE(merged.kills[0].approximate);

    auto alone = found_in({chest});
    ASSERT_EQ(alone.kills.size(), 1u);
    // With only the chest to go by, the kill is put at the chest's time, which may be well after
    // the real one, hence the approximate mark.
    EXPECT_TRUE(alone.kills[0].approximate);
    EXPECT_EQ(alone.kills[0].ts, T + 240'000);
    EXPECT_EQ(alone.kills[0].icon, "theatre-of-blood");
}

TEST(KillsFromEvents, DifferentCountsAreTwoKillsAndThePenanceQueenNone) {
    // The count decides before the time does: counts 1 and 2 are two kills though 1 ms apart.
    EXPECT_EQ(found_in({dink_kc(T, 1), dink_kc(T + 1, 2)}).kills.size(), 2u);
    // The same count ten minutes later is still the same kill.
    EXPECT_EQ(found_in({dink_kc(T, 1), dink_kc(T + 600'000, 1)}).kills.size(), 1u);
    const json queen = {{"type", "boss_kc"}, {"ts", T}, {"boss", "Penance Queen"}};
    const json nameless = {{"type", "boss_kc"}, {"ts", T}};
    EXPECT_TRUE(found_in({queen, nameless}).kills.empty());
}

TEST(KillsFromEvents, ACombatLogKillGivesTheFightTime) {
    const json npc = {{"type", "npc_kill"}, {"ts", T - 2'000}, {"name", "Zulrah"}, {"fightStartTs", T - 62'000}};
    // A duration of 0 means no time is known, so it must not hide the time from the combat log.
    const json kc = {{"type", "boss_kc"}, {"ts", T}, {"boss", "Zulrah"}, {"kc", 3}, {"duration", 0}};
    auto found = found_in({npc, kc});
    ASSERT_EQ(found.kills.size(), 1u);
    // The moment of the NPC's death wins over the later kill count message, and the fight runs
    // from T - 62'000 to T - 2'000, which is 60 s.
    EXPECT_EQ(found.kills[0].ts, T - 2'000);
    EXPECT_EQ(found.kills[0].secs, 60.0);
    EXPECT_EQ(found.kills[0].source, "combatlogger");
}

TEST(KillsFromEvents, DeathsGroupWithinTenSecondsOfTheFirst) {
    std::vector<json> deaths;
    // The third death is 7 s after the second but 15 s after the first. It starts a new group
    // because the window is measured from the group's first death and doesn't slide along.
    for (std::int64_t at : {0, 8'000, 15'000}) deaths.push_back({{"type", "player_death"}, {"ts", T + at}});
    auto found = found_in(deaths);
    ASSERT_EQ(found.deaths.size(), 2u);
    EXPECT_EQ(found.deaths[0].death.ts, T);
    EXPECT_EQ(found.deaths[1].death.ts, T + 15'000);
}

TEST(KillsFromEvents, ARaidDeathNearAnOrdinaryOneIsDropped) {
    const json ordinary = {{"type", "player_death"}, {"ts", T}};
    const json in_raid = {{"type", "player_death"}, {"ts", T + 5'000}, {"raid", "Theatre of Blood"}};
    // The two are 5 s apart, so they are taken for one death reported twice.
    EXPECT_EQ(found_in({ordinary, in_raid}).deaths.size(), 1u);
}

TEST(DeathOfEvents, TheBossComesFromTheInstanceElseTheRegionElseABossKiller) {
    const json death = {{"type", "player_death"}, {"ts", T}};
    const json enter = {{"type", "instance"}, {"ts", T - 60'000}, {"inInstance", true}, {"encounter", "Theatre of Blood"}};
    // Lays extra fields over a copy of the plain death, leaving the shared one unchanged for the
    // next case.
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
        // The death has to be the first event of its case, since this picks it by position. The
        // span below covers just this one pointer, and the other events are reached through
        // source.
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
    // The edge is inclusive: 10'000 ms after the first is still the same death, and 10'001 is the
    // next one, so three events count as two.
    for (std::int64_t at : {0, 10'000, 10'001}) deaths.push_back({{"type", "player_death"}, {"ts", at}});
    const auto index = storage::index_events_by_type(deaths);
    EXPECT_EQ(count_deaths(index, 0, 20'000), 2u);
}

TEST(KillsFromEvents, IconOfName) {
    // The name of the place gives the icon of the boss fought there.
    EXPECT_EQ(icon_of_name("TzHaar Fight Caves"), "tztok-jad");
    EXPECT_EQ(icon_of_name("Vorkath"), "vorkath");
    EXPECT_EQ(icon_of_name("Goblin"), std::nullopt);
}

}  // namespace
}  // namespace tickreel::history

namespace tickreel::history {
namespace {

// Leaves kc, time, icon and detail unset, so that a test fills in only what it is about. A manual
// replay gets the title "Death" too.
kept::KeptSummary saved_summary(std::string id, kept::KeptKind kind, std::int64_t focus) {
    kept::KeptSummary m;
    m.id = std::move(id);
    m.kind = kind;
    m.title = kind == kept::KeptKind::boss ? "Vorkath" : "Death";
    m.focus_ms = focus;
    return m;
}

// Saved replays in a temp folder, each with its own meta.json events.
struct SavedShelf {
    // Owns the folders that entries point into, so the shelf has to outlive the call that reads
    // them.
    testing::TempDir dir;
    std::vector<SavedEntry> entries;

    void add(kept::KeptSummary m, std::optional<json> events) {
        // Taken before m is moved into entries below, when its id can still be read.
        const auto folder = dir / m.id;
        std::filesystem::create_directories(folder);
        // Without events no meta.json is written, which leaves a folder whose events can't be
        // read.
        if (events) testing::write_file(folder / "meta.json", json{{"events", *events}}.dump());
        entries.push_back({std::move(m), folder});
    }
};

TEST(KillsFromSaved, ABossReplayTakesItsNearestKillAndFillsItsGapsFromTheSummary) {
    SavedShelf shelf;
    auto m = saved_summary("10", kept::KeptKind::boss, T);
    m.kc = 999;
    m.fight_secs = 70.0;
    m.icon = "vorkath";
    json no_time = dink_kc(T + 2'000, 413);
    // Only the time and the count go; the best-time flag stays, which is why pb is still true at
    // the end.
    no_time.erase("duration");
    no_time.erase("kc");
    // The three kills lie 19 s before, 2 s after and 25 s after the replay's focus. The last is
    // outside the window, and of the other two the one 2 s away is nearest.
    shelf.add(m, json::array({dink_kc(T - 19'000, 412), no_time, dink_kc(T + 25'000, 414)}));
    const auto found = kills_from_saved(shelf.entries);
    ASSERT_EQ(found.kills.size(), 1u);
    const Kill& k = found.kills[0];
    EXPECT_EQ(k.ts, T + 2'000) << "the nearest of the kills within 20 s";
    EXPECT_EQ(k.kc, 999) << "its own kc is missing, so the summary's";
    EXPECT_EQ(k.secs, 70.0) << "its own time is missing, so the summary's";
    EXPECT_EQ(k.kept_id, "10");
    EXPECT_EQ(k.from, "saved");
    EXPECT_TRUE(k.pb) << "the kill's own flag";
    EXPECT_TRUE(found.deaths.empty());
}

TEST(KillsFromSaved, WithoutAMatchingKillTheSummaryAloneMakesOneOrNone) {
    const struct {
        const char* what;
        std::optional<json> events;  // none: meta.json can't be read
        std::string detail;
        std::optional<std::int64_t> kc;
        bool kill;
        bool pb;
    } cases[] = {
        {"no meta.json, a kc", std::nullopt, "KC 414", 414, true, false},
        {"another boss's kill only", json::array({json{{"type", "boss_kc"}, {"ts", T}, {"boss", "Zulrah"}, {"kc", 5}}}),
         "KC 413 · 1:20.0 · new PB", 413, true, true},
        {"nothing to go by", json::array(), "", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SavedShelf shelf;
        auto m = saved_summary("20", kept::KeptKind::boss, T);
        m.detail = c.detail;
        m.kc = c.kc;
        shelf.add(m, c.events);
        const auto found = kills_from_saved(shelf.entries);
        // Has to be an assert, because kills[0] is read below when a kill is expected.
        ASSERT_EQ(found.kills.size(), c.kill ? 1u : 0u) << c.what;
        if (!c.kill) continue;
        const Kill& k = found.kills[0];
        EXPECT_EQ(k.id, "vorkath@" + std::to_string(T)) << c.what;
        EXPECT_EQ(k.boss, "Vorkath") << c.what;
        EXPECT_EQ(k.kc, c.kc) << c.what;
        EXPECT_EQ(k.pb, c.pb) << c.what << ": only the detail's \"new PB\" says so";
        // The time isn't read out of the detail text: "1:20.0" in the second case still leaves
        // secs empty.
        EXPECT_FALSE(k.secs) << c.what;
        EXPECT_EQ(k.kept_id, "20") << c.what;
    }
}

TEST(KillsFromSaved, ADeathReplayAlwaysGivesOneDeathNamedWhereItCan) {
    const json enter = {{"type", "instance"}, {"ts", T - 60'000}, {"inInstance", true}, {"encounter", "Vorkath"}};
    const json death = {{"type", "player_death"}, {"ts", T + 3'000}};
    const struct {
        const char* what;
        json events;
        std::int64_t ts;
        std::optional<std::string> boss;
    } cases[] = {
        {"its death in an instance", json::array({enter, death}), T + 3'000, "Vorkath"},
        {"a death 21 s away is not its own", json::array({json{{"type", "player_death"}, {"ts", T + 21'000}}}), T,
         std::nullopt},
        {"no events", json::array(), T, std::nullopt},
    };
    for (const auto& c : cases) {
        SavedShelf shelf;
        shelf.add(saved_summary("30", kept::KeptKind::death, T), c.events);
        // A manual replay with the very same death in its events must add nothing, so the count
        // below stays at one.
        shelf.add(saved_summary("31", kept::KeptKind::manual, T), json::array({death}));
        const auto found = kills_from_saved(shelf.entries);
        ASSERT_EQ(found.deaths.size(), 1u) << c.what;
        EXPECT_TRUE(found.kills.empty()) << c.what;
        const Death& d = found.deaths[0];
        EXPECT_EQ(d.ts, c.ts) << c.what;
        EXPECT_EQ(d.id, "death@" + std::to_string(c.ts)) << c.what;
        EXPECT_EQ(d.boss, c.boss) << c.what;
        EXPECT_EQ(d.kept_id, "30") << c.what;
        EXPECT_EQ(d.from, "saved") << c.what;
    }
}

}  // namespace
}  // namespace tickreel::history
