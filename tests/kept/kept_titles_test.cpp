// What a game event's saved replay is called and which footage it takes, and which combat-log kill it is.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kept/kept_titles.h"

namespace tickreel::kept {
namespace {

using nlohmann::json;

// The time of the event in the tests below; other times are given as distances from it.
constexpr std::int64_t c = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60'000;

// Footage starts 10 s before the fight. A duration of 65.3 s gives c - 75,300; with neither
// duration nor bound the fight is taken as 180 s, giving c - 190,000. A raid starts from its
// bound, but no more than an hour back: a bound 2 h old gives c - 3,610,000. Deaths and bookmarks
// start a minute before, and a death ends after 8 s instead of 10.
TEST(KeptTitles, JobsForEvents) {
    struct Case {
        const char* name;
        json event;
        // When the fight is known to have begun at the earliest, if it is known; the raid rows use
        // it in place of a duration.
        std::optional<std::int64_t> bound;
        std::string title;
        std::string detail;
        std::optional<std::string> icon;
        KeptKind kind;
        std::int64_t start;
        std::int64_t end;
    } cases[] = {
        {"timed kill",
         {{"type", "boss_kc"}, {"ts", c}, {"boss", "Zulrah"}, {"duration", 65.3}, {"kc", 1234}, {"pb", true}},
         std::nullopt,
         "Zulrah",
         "KC 1,234 \xC2\xB7 1:05.3 \xC2\xB7 new PB",
         "zulrah",
         KeptKind::boss,
         c - 75'300,
         c + 10'000},
        {"raid, bound 40 min back",
         {{"type", "boss_kc"}, {"ts", c}, {"boss", "Chambers of Xeric"}, {"kc", 5}},
         c - 40 * kMinute,
         "Chambers of Xeric",
         "KC 5",
         "chambers-of-xeric",
         KeptKind::boss,
         c - 40 * kMinute - 10'000,
         c + 10'000},
        {"raid, bound 2 h back",
         {{"type", "boss_kc"}, {"ts", c}, {"boss", "Chambers of Xeric"}},
         c - 120 * kMinute,
         "Chambers of Xeric",
         "",
         "chambers-of-xeric",
         KeptKind::boss,
         c - 3'610'000,
         c + 10'000},
        {"no timing",
         {{"type", "boss_kc"}, {"ts", c}, {"boss", "Vorkath"}},
         std::nullopt,
         "Vorkath",
         "",
         "vorkath",
         KeptKind::boss,
         c - 190'000,
         c + 10'000},
        {"a duration of 1e9 counts as none",
         {{"type", "boss_kc"}, {"ts", c}, {"boss", "Vorkath"}, {"duration", 1e9}},
         std::nullopt,
         "Vorkath",
         "",
         "vorkath",
         KeptKind::boss,
         c - 190'000,
         c + 10'000},
        {"chest without kc",
         {{"type", "chest"}, {"ts", c}, {"name", "Wilderness crate"}},
         std::nullopt,
         "Wilderness crate",
         "Reward chest",
         std::nullopt,
         KeptKind::boss,
         c - 190'000,
         c + 10'000},
        {"raid chest",
         {{"type", "chest"}, {"ts", c}, {"name", "Chambers of Xeric"}},
         c - 20 * kMinute,
         "Chambers of Xeric",
         "Reward chest",
         "chambers-of-xeric",
         KeptKind::boss,
         c - 20 * kMinute - 10'000,
         c + 10'000},
        {"death",
         {{"type", "player_death"}, {"ts", c}, {"killer", "TzTok-Jad"}},
         std::nullopt,
         "Death",
         "Killed by TzTok-Jad",
         std::nullopt,
         KeptKind::death,
         c - kMinute,
         c + 8'000},
        {"death, empty killer",
         {{"type", "player_death"}, {"ts", c}, {"killer", ""}},
         std::nullopt,
         "Death",
         "",
         std::nullopt,
         KeptKind::death,
         c - kMinute,
         c + 8'000},
        {"bookmark",
         {{"type", "bookmark"}, {"ts", c}},
         std::nullopt,
         "Marked moment",
         "",
         std::nullopt,
         KeptKind::bookmark,
         c - kMinute,
         c + 10'000},
    };
    for (const auto& t : cases) {
        // The current time is given as 999 ms later than the event's, so a job that used it
        // instead of "ts" would fail the focus check.
        auto job = title_for_event(t.event, t.bound, c + 999);
        ASSERT_TRUE(job.has_value()) << t.name;
        EXPECT_EQ(job->title, t.title) << t.name;
        EXPECT_EQ(job->detail, t.detail) << t.name;
        EXPECT_EQ(job->icon, t.icon) << t.name;
        EXPECT_EQ(job->kind, t.kind) << t.name;
        EXPECT_EQ(job->start_ms, t.start) << t.name;
        EXPECT_EQ(job->end_ms, t.end) << t.name;
        EXPECT_EQ(job->focus_ms, c) << t.name;
    }
    EXPECT_FALSE(title_for_event({{"type", "loot"}, {"ts", c}}, std::nullopt, c).has_value());
    // An event that isn't a JSON object gives no job instead of throwing.
    EXPECT_FALSE(title_for_event(json::array(), std::nullopt, c).has_value());
    EXPECT_EQ(title_for_event({{"type", "bookmark"}}, std::nullopt, c)->focus_ms, c);  // no time: now
}

// Without a fight start the member is left out, not set to null.
json npc_kill(std::int64_t ts, const char* name, std::optional<std::int64_t> fight_start = std::nullopt) {
    json kill = {{"type", "npc_kill"}, {"ts", ts}, {"name", name}};
    if (fight_start) kill["fightStartTs"] = *fight_start;
    return kill;
}

// A kill of the same name is accepted 18,000 ms before the report but not at 18,001, nor at 2,001
// ms after it. Another NPC's kill must be closer: 4 s before is accepted, 7 s is not. Among
// several the latest wins.
TEST(KeptTitles, TheKillOfTheCombatLog) {
    const std::vector<json> of_boss = {npc_kill(c - 10'000, "Zulrah"), npc_kill(c - 3'000, "Zulrah")};
    struct Case {
        const char* name;
        std::vector<json> events;
        // Times of kills already matched to a report. Passing over them leaves the older kill for
        // this report, so one logged kill doesn't serve twice.
        std::vector<std::int64_t> used;
        std::optional<std::int64_t> found;
    } cases[] = {
        {"the later of two", of_boss, {}, c - 3'000},
        {"a used one is passed over", of_boss, {c - 3'000}, c - 10'000},
        {"another NPC 4 s before", {npc_kill(c - 4'000, "Snakeling")}, {}, c - 4'000},
        {"another NPC 7 s before", {npc_kill(c - 7'000, "Snakeling")}, {}, std::nullopt},
        {"outside the window", {npc_kill(c - 18'001, "Zulrah"), npc_kill(c + 2'001, "Zulrah")}, {}, std::nullopt},
        {"window ends included", {npc_kill(c - 18'000, "Zulrah")}, {}, c - 18'000},
    };
    for (const auto& t : cases) {
        auto found = find_npc_kill_near("Zulrah", c, t.events, t.used);
        EXPECT_EQ(found.has_value(), t.found.has_value()) << t.name;
        if (found && t.found) EXPECT_EQ((*found)["ts"], *t.found) << t.name;
    }
}

// The logged kill replaces the report's time as the end of the fight. It began at c - 62,000 and
// ended at c - 2,000, which gives the 1:00.0 of the detail, and 10 s on either side give c -
// 72,000 and c + 8,000. The job's number must stay the same, as it is still the same save.
TEST(KeptTitles, AMatchedKillGivesTheFightItsTimesAndAStartAfterTheKillIsNotUsed) {
    Report report;
    report.ts = c;
    report.kc = 7;
    auto job = boss_keep_job("Zulrah", "zulrah", report);
    const std::vector<json> kills = {npc_kill(c - 2'000, "Zulrah", c - 62'000)};
    auto found = fight_of_kill(job, kills, {});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, job.id);
    EXPECT_EQ(found->report->death, c - 2'000);
    EXPECT_EQ(found->detail, "KC 7 \xC2\xB7 1:00.0");
    EXPECT_EQ(found->start_ms, c - 72'000);
    EXPECT_EQ(found->end_ms, c + 8'000);

    // This start lies 2 s after the death. The kill is still matched, just without a fight start;
    // the start 4 h back below is treated the same way.
    const std::vector<json> late_start = {npc_kill(c - 2'000, "Zulrah", c)};
    EXPECT_FALSE(fight_of_kill(job, late_start, {})->report->fight_start.has_value());
    const std::vector<json> ancient_start = {npc_kill(c - 2'000, "Zulrah", c - 4 * 3'600'000)};
    EXPECT_FALSE(fight_of_kill(job, ancient_start, {})->report->fight_start.has_value());
}

// The waiting job is changed in place. It takes what it lacks, the 30 s and the icon, and keeps
// its own title, kc and number. The start is then worked out again from the new timing: 30 s plus
// the 10 s lead gives c - 40,000.
TEST(KeptTitles, MergingAReportWithTimingKeepsTheWaitingJobsCountTitleAndNumber) {
    Report untimed;
    untimed.ts = c;
    untimed.kc = 99;
    auto waiting = boss_keep_job("Zulrah", std::nullopt, untimed);
    Report timed;
    timed.ts = c;
    timed.secs = 30;
    auto incoming = boss_keep_job("Zulrah (other)", "zulrah", timed);
    // Noted before the merge, since `waiting` itself is what the merge changes.
    const auto number = waiting.id;
    merge_pending_saves(waiting, incoming);
    EXPECT_EQ(waiting.id, number);
    EXPECT_EQ(waiting.title, "Zulrah");
    EXPECT_EQ(waiting.report->kc, 99);
    EXPECT_EQ(waiting.report->secs, 30);
    EXPECT_EQ(waiting.icon, "zulrah");
    EXPECT_EQ(waiting.start_ms, c - 40'000);
}

}  // namespace
}  // namespace tickreel::kept
