/*
 * Drives the combat-log reader from log text to the events it hands on, in two ways. Most tests
 * use Fixture, which appends lines to a file and polls it on the test's own thread, so results are
 * ready when feed returns. The last two use ThreadBench, which runs the real thread over a folder
 * and has to wait for its effects. Clocks are manual, so deadlines depend on the ticks written in
 * the lines or on explicit advances, and events are compared as JSON-like records picked by their
 * type.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/named_thread.h"
#include "intake/combatlog.h"
#include "intake/combatlog_events.h"
#include "intake/combatlog_reader.h"
#include "state/app_state.h"
#include "state/storage/marks.h"
#include "support/test_support.h"

namespace tickreel::combatlog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<state::AppState> make_state(const fs::path& dir) {
    return std::make_unique<state::AppState>(dir, state::Config{}, dir, dir / "clips");
}

// The stream closes on return, so the text is in the file before the next poll. Binary mode keeps
// "\n" a single byte on every platform.
void append(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
}

// The header's stamp is just "-", so these lines carry a tick but no time of their own.
std::string l(std::int64_t tick, const std::string& body) { return std::to_string(tick) + " -\t" + body + "\n"; }

// Keeps the order in which the events were told, which the tests rely on when they index the
// result.
std::vector<Event> of_type(const Events& events, const std::string& type) {
    std::vector<Event> out;
    for (const auto& e : events)
        if (e["type"] == type) out.push_back(e);
    return out;
}

// A combat-log folder with the player's subfolder, a reader that collects events, and a manual clock.
struct Fixture {
    testing::TempDir dir;
    std::unique_ptr<state::AppState> app = make_state(dir.path());
    ManualClock clock{1'710'000'000'000, 0};
    Events events;
    ReaderStatus status;
    // Declared after app, clock, events and status because it is built from them and its callback
    // writes to `events`; members are set up in the order of declaration.
    Reader reader{*app, status, clock, [this](Event e) { events.push_back(std::move(e)); }};
    fs::path file;

    Fixture() {
        reader.folder = dir / "combat_log";
        fs::create_directories(reader.folder / "Me");
        // The number in the name is the clock's time in milliseconds, which the tests later expect
        // again inside kill and death ids.
        file = reader.folder / "Me" / ("combat_log-" + std::to_string(clock.wall_ms()) + ".txt");
        testing::write_text(file, "");
        // The file is opened while still empty, so whatever a test feeds afterwards reaches the
        // reader through poll_file.
        open_file(reader, file, clock.wall_ms(), false);
    }
    // One append and one poll. The text may stop in the middle of a line, which the test of
    // partial lines uses.
    void feed(const std::string& lines) {
        append(file, lines);
        poll_file(reader);
    }
    // A newer, empty file of the same player, begun a moment later, opened as the watcher would.
    void switch_to_newer() {
        const std::int64_t number = clock.wall_ms() + 1;
        // `file` is redirected as well, so later feeds go to the new file and the old one gets no
        // more lines.
        file = reader.folder / "Me" / ("combat_log-" + std::to_string(number) + ".txt");
        testing::write_text(file, "");
        open_file(reader, file, number, false);
    }
};

TEST(CombatLogFights, AKillCarriesTheFightsStatistics) {
    Fixture f;
    // The fight runs from the first hit at tick 100 to the death at 108, not from the attack at 99
    // nor to the despawn at 109. That is 8 ticks of 0.6 s, or 4.8 s; 20 + 35 gives 55 damage, and
    // 55 / 4.8 rounds to 11.46. The BLOCK_ME line with 0 is the one miss, and the attack at 99
    // still counts because the first hit follows one tick later.
    f.feed(l(99, "Me attack animation 390\t8026-1") + l(100, "Me\tDAMAGE_ME\t8026-1\t20") +
           l(103, "Me\tBLOCK_ME\t8026-1\t0") + l(106, "Me\tDAMAGE_ME\t8026-1\t35") + l(108, "8026-1 dies"));
    EXPECT_TRUE(of_type(f.events, "npc_kill").empty());  // held while the NPC may come back in another form
    f.feed(l(109, "8026-1\tDESPAWNED"));
    auto kills = of_type(f.events, "npc_kill");
    ASSERT_EQ(kills.size(), 1u);
    const auto& kill = kills[0];
    EXPECT_EQ(kill["npcId"], 8026);
    EXPECT_EQ(kill["name"], "Vorkath");
    EXPECT_EQ(kill["tick"], 108);
    EXPECT_EQ(kill["fightStartTick"], 100);
    EXPECT_EQ(kill["killId"], "cl:" + std::to_string(f.clock.wall_ms()) + ":8026-1:108");
    const auto& stats = kill["stats"];
    EXPECT_EQ(stats["damage"], 55);
    EXPECT_EQ(stats["hits"], 2);
    EXPECT_EQ(stats["misses"], 1);
    EXPECT_EQ(stats["maxHit"], 35);
    EXPECT_EQ(stats["attacks"], 1);
    EXPECT_DOUBLE_EQ(stats["secs"].get<double>(), 4.8);
    EXPECT_DOUBLE_EQ(stats["dps"].get<double>(), 11.46);
}

TEST(CombatLogFights, KillsBecomeFinalAtTheirDeadlineAndLateDeathsGiveNone) {
    Fixture f;
    // The death at 105 is held for ten ticks: a line at tick 114 releases nothing, and the one at
    // 115 does, even though it has nothing to do with the NPC.
    f.feed(l(100, "Me\tDAMAGE_ME\t8026-1\t10") + l(105, "8026-1 dies") + l(114, "Me\tPRAYERS\t[]"));
    EXPECT_TRUE(of_type(f.events, "npc_kill").empty());
    f.feed(l(115, "Me\tPRAYERS\t[]"));
    EXPECT_EQ(of_type(f.events, "npc_kill").size(), 1u);
    // This death comes 101 ticks after the last hit, so it gives no kill and the total stays at 1,
    // even after the despawn.
    f.feed(l(200, "Me\tDAMAGE_ME\t8027-1\t10") + l(301, "8027-1 dies") + l(400, "8027-1\tDESPAWNED"));
    EXPECT_EQ(of_type(f.events, "npc_kill").size(), 1u);
}

TEST(CombatLogFights, AHitMoreThanAHundredTicksAfterTheLastRestartsTheFight) {
    Fixture f;
    // The hits lie 150 ticks apart, so the 20 damage of the first is forgotten and the kill holds
    // just the 35 from tick 250.
    f.feed(l(100, "Me\tDAMAGE_ME\t8026-1\t20") + l(250, "Me\tDAMAGE_ME\t8026-1\t35") + l(252, "8026-1 dies") +
           l(253, "8026-1\tDESPAWNED"));
    const auto kills = of_type(f.events, "npc_kill");
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0]["fightStartTick"], 250);
    EXPECT_EQ(kills[0]["stats"]["damage"], 35);
    EXPECT_EQ(kills[0]["stats"]["hits"], 1);
}

TEST(CombatLogFights, AttacksBeforeTheFirstHitCountOnlyWhenItLandsWithinTenTicks) {
    const struct {
        std::int64_t hit;
        int attacks;
    } cases[] = {{100, 3}, {107, 0}};
    // With the hit at 100, the earliest attack (90) is exactly ten ticks before it and all three
    // count. With the hit at 107, even the latest attack (96) is eleven ticks before it, and none
    // do.
    for (const auto& c : cases) {
        // A new fixture for each case, so that no fight or tick carries over from the one before.
        Fixture f;
        const std::string attack = "Me attack animation 390\t8026-1";
        f.feed(l(90, attack) + l(93, attack) + l(96, attack) + l(c.hit, "Me\tDAMAGE_ME\t8026-1\t20") +
               l(c.hit + 2, "8026-1 dies") + l(c.hit + 3, "8026-1\tDESPAWNED"));
        const auto kills = of_type(f.events, "npc_kill");
        ASSERT_EQ(kills.size(), 1u) << c.hit;
        EXPECT_EQ(kills[0]["stats"]["attacks"], c.attacks) << "first hit on tick " << c.hit;
    }
}

TEST(CombatLogFights, ABossThatChangesKeyAfterItsDeathGoesOnAsOneFightAndOneKill) {
    Fixture f;
    // The death at 106 is still held when the key changes at 107, so it is taken back and the
    // fight moves to 8059-1. The damage adds up across both keys: 20 + 35 + 10 = 65.
    f.feed(l(100, "Me\tDAMAGE_ME\t8026-1\t20") + l(104, "Me\tDAMAGE_ME\t8026-1\t35") + l(106, "8026-1 dies") +
           l(107, "8026-1\tNPC_CHANGED\t8059-1") + l(110, "Me\tDAMAGE_ME\t8059-1\t10") + l(112, "8059-1 dies") +
           l(113, "8059-1\tDESPAWNED"));
    // Tick 140 lies well past the deadline of either death, so a first kill that had merely been
    // delayed would appear here as a second event.
    f.feed(l(140, "Me\tPRAYERS\t[]"));
    const auto kills = of_type(f.events, "npc_kill");
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0]["npcId"], 8059) << "named after the key it died under last";
    EXPECT_EQ(kills[0]["tick"], 112);
    EXPECT_EQ(kills[0]["fightStartTick"], 100);
    EXPECT_EQ(kills[0]["stats"]["damage"], 65);
    EXPECT_EQ(kills[0]["stats"]["hits"], 3);
}

// A newer file begun within ten minutes continues the followed one: its fight goes on there, unless the new
// file's ticks start below where the old one ended (the client restarted and counts from anew).
TEST(CombatLogFiles, ANewerFileCarriesTheFightOnUnlessItsTicksStartOver) {
    const struct {
        const char* what;
        std::int64_t first_tick;
        int damage;
        std::int64_t start_tick;
    } cases[] = {{"ticks go on", 104, 55, 100}, {"ticks start over", 5, 35, 5}};
    // Starting at 104 the ticks lie above the old file's 100, so the damage is 20 + 35 = 55 from
    // tick 100. Starting at 5 they lie below, so the fight begins anew with 35 from tick 5.
    for (const auto& c : cases) {
        Fixture f;
        f.feed(l(100, "Me\tDAMAGE_ME\t8026-1\t20"));
        f.switch_to_newer();
        const auto t = c.first_tick;
        f.feed(l(t, "Me\tDAMAGE_ME\t8026-1\t35") + l(t + 2, "8026-1 dies") + l(t + 3, "8026-1\tDESPAWNED"));
        const auto kills = of_type(f.events, "npc_kill");
        ASSERT_EQ(kills.size(), 1u) << c.what;
        EXPECT_EQ(kills[0]["stats"]["damage"], c.damage) << c.what;
        EXPECT_EQ(kills[0]["fightStartTick"], c.start_tick) << c.what;
    }
}

TEST(CombatLogFiles, AKillWaitingForItsDeadlineIsToldWhenTheFileChanges) {
    Fixture f;
    f.feed(l(100, "Me\tDAMAGE_ME\t8026-1\t20") + l(105, "8026-1 dies"));
    EXPECT_TRUE(of_type(f.events, "npc_kill").empty());
    f.switch_to_newer();
    EXPECT_EQ(of_type(f.events, "npc_kill").size(), 1u) << "flushed at the switch";
    // Both ticks lie past the old deadline of 115, so a kill left waiting after the flush would be
    // told a second time here.
    f.feed(l(120, "Me\tPRAYERS\t[]") + l(200, "Me\tPRAYERS\t[]"));
    EXPECT_EQ(of_type(f.events, "npc_kill").size(), 1u) << "and told once";
}

TEST(CombatLogFights, OnlyARaidRoomsNpcDyingInARaidAreaGivesAnNpcDeath) {
    const struct {
        const char* what;
        std::string region;
        std::string dies;
        std::size_t deaths;
    } cases[] = {
        {"the Maiden in Theatre of Blood", l(99, "Player region 12613"), l(100, "8360-1 dies"), 1},
        {"an NPC the rooms don't name", l(99, "Player region 12613"), l(100, "8026-1 dies"), 0},
        {"the Maiden outside a raid", "", l(100, "8360-1 dies"), 0},
    };
    // The first case meets both conditions, and the others each lack one: the NPC isn't one of the
    // rooms', or no region line came before it. None of the cases has a hit by the player, so an
    // npc_death doesn't depend on a fight as a kill does.
    for (const auto& c : cases) {
        Fixture f;
        f.feed(c.region + c.dies + l(101, "Me\tPRAYERS\t[]"));
        const auto deaths = of_type(f.events, "npc_death");
        ASSERT_EQ(deaths.size(), c.deaths) << c.what;
        // Guarded because the cases that expect no death have no first element to look at.
        if (c.deaths) EXPECT_EQ(deaths[0]["tick"], 100) << c.what;
    }
}

TEST(CombatLogEvents, NpcAttacksTargetsAndThePlayersDeath) {
    Fixture f;
    // Three attacks give three npc_attack events but just two targets switched on, since the
    // attack at 11 repeats what the one at 10 said. The player's death at 20 then switches both
    // off, which makes four npc_target events.
    f.feed(l(10, "8026-1 attack animation 7952\tMe") + l(11, "8026-1 attack animation 7952\tMe") +
           l(12, "8061-2 attack animation 1\tMe\t5") + l(20, "Me dies"));
    auto targets = of_type(f.events, "npc_target");
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[0]["on"], true);
    EXPECT_EQ(targets[1]["npc"], "8061-2");
    EXPECT_EQ(of_type(f.events, "npc_attack").size(), 3u);
    EXPECT_TRUE(of_type(f.events, "npc_attack")[2]["style"].is_null());
    auto death = of_type(f.events, "player_death");
    ASSERT_EQ(death.size(), 1u);
    EXPECT_EQ(death[0]["sourceId"], "cl:" + std::to_string(f.clock.wall_ms()) + ":death:20");
    // The targets end on tick 21, one after the death. The loop checks both without relying on
    // which NPC comes first.
    for (int i : {2, 3}) {
        EXPECT_EQ(targets[i]["on"], false);
        EXPECT_EQ(targets[i]["tick"], 21);
    }
}

// The NPC's name comes from its id wherever the log names an NPC, for an NPC added after 2024 too.
TEST(CombatLogEvents, AnNpcAddedAfter2024IsNamedInItsTargetAttackAndKill) {
    Fixture f;
    f.feed(l(10, "16233-1 changes target to Me") + l(11, "16233-1 attack animation 1\tMe") +
           l(12, "Me attack animation 390\t16233-1") + l(13, "Me\tDAMAGE_ME\t16233-1\t20") + l(14, "16233-1 dies") +
           l(15, "16233-1\tDESPAWNED"));
    // The id is the part of the key before the dash, so 16233-1 gives 16233 in all three event
    // types.
    for (const char* type : {"npc_target", "npc_attack", "npc_kill"}) {
        const auto events = of_type(f.events, type);
        ASSERT_FALSE(events.empty()) << type;
        EXPECT_EQ(events[0]["npcId"], 16233) << type;
        EXPECT_EQ(events[0]["name"], "Maxilla beast") << type;
    }
}

TEST(CombatLogEvents, ABossRegionIsEnteredAndLeftWithTheRegionThePlayerIsIn) {
    Fixture f;
    // Four region lines give three events, because the repeated 9551 changes nothing. The event
    // for leaving names the encounter that was left but carries the region the player is now in,
    // 12850.
    f.feed(l(10, "Player region 9023") + l(20, "Player region 12850") + l(30, "Player region 9551") +
           l(40, "Player region 9551"));
    const auto instances = of_type(f.events, "instance");
    ASSERT_EQ(instances.size(), 3u);
    const struct {
        bool in;
        const char* encounter;
        int region;
    } expected[] = {{true, "Vorkath", 9023}, {false, "Vorkath", 12850}, {true, "Tzhaar Fight Caves", 9551}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(instances[i]["inInstance"], expected[i].in) << i;
        EXPECT_EQ(instances[i]["encounter"], expected[i].encounter) << i;
        EXPECT_EQ(instances[i]["regionId"], expected[i].region) << i;
    }
}

TEST(CombatLogStates, RepeatedStatesGiveOneEventAndShortGapsAreFilled) {
    Fixture f;
    // Tick 201 repeats the state of 200 and gives no event; 202 drops one prayer and gives the
    // second. The overhead becomes null because the prayer that remains isn't an overhead one.
    f.feed(l(200, "Me\tPRAYERS\t[4116, 4112]") + l(201, "Me\tPRAYERS\t[4116, 4112]") + l(202, "Me\tPRAYERS\t[4112]"));
    auto prayers = of_type(f.events, "prayers");
    ASSERT_EQ(prayers.size(), 2u);
    EXPECT_EQ(prayers[0]["active"], (nlohmann::json{"Protect from Magic", "Protect Item"}));
    EXPECT_EQ(prayers[0]["overhead"], "Protect from Magic");
    EXPECT_TRUE(prayers[1]["overhead"].is_null());

    // Counts tick rows strictly between the two ends, so the rows of the lines themselves are left
    // out.
    auto rows_between = [&](std::int64_t a, std::int64_t b) {
        int n = 0;
        for (const auto& e : of_type(f.events, "tick"))
            if (e["tick"].get<std::int64_t>() > a && e["tick"].get<std::int64_t>() < b) ++n;
        return n;
    };
    // A step of 50 ticks is still filled, with one row for each of the 49 ticks from 251 to 299.
    // The step of 51 below, from 300 to 351, is left empty.
    f.feed(l(250, "Me\tPRAYERS\t[]") + l(300, "Me\tPRAYERS\t[]"));
    EXPECT_EQ(rows_between(250, 300), 49);
    f.feed(l(351, "Me\tPRAYERS\t[]"));
    EXPECT_EQ(rows_between(300, 351), 0);
}

TEST(CombatLogReader, PartialLinesWaitAndBadLinesAreCountedAndLoggedOnce) {
    testing::process_log();
    Fixture f;
    // The second line stops in the middle of a word. Just the finished line counts as parsed, and
    // the rest must wait for its end in the next feed rather than count as an error.
    f.feed("5 -\tMe\tPRAYERS\t[4116]\n6 -\tMe\tPRA");
    EXPECT_EQ(f.status.read().linesParsed, 1u);
    std::string bad;
    // The ten lines differ in text, so logging a single one of them can't be the result of
    // comparing equal messages.
    for (int i = 0; i < 10; ++i) bad += "not a combat line " + std::to_string(i) + "\n";
    f.feed("YERS\t[]\n" + bad);
    EXPECT_EQ(f.status.read().linesParsed, 2u);
    EXPECT_EQ(f.status.read().parseErrors, 10u);
    EXPECT_EQ(testing::log_lines_containing("Rivira Voveze line not understood: not a combat line").size(), 1u);
}

TEST(CombatLogReader, ALargeFileIsReadByHeadTailAndTheChunksItNeeds) {
    Fixture f;
    auto big = f.reader.folder / "Me" / "combat_log-1000.txt";
    {
        // The enclosing block closes the stream, so the whole file is written before open_file
        // reads it.
        std::ofstream out(big, std::ios::binary);
        out << l(1, "Logged in player is Me");
        // A hit between two others makes a valid line that sets none of the states the test looks
        // for.
        std::string filler = l(2, "Someone\tDAMAGE_ME\tOther\t3");
        // Writes whole lines until at least `bytes` are out, so the filler never ends in a cut
        // line.
        auto write_filler = [&](std::size_t bytes) {
            for (std::size_t n = 0; n < bytes; n += filler.size()) out << filler;
        };
        write_filler(5'000'000);
        // Every state line in the middle: only the backward scan finds them, and it stops once it has.
        out << l(3, "Me\tPRAYERS\t[4118]") << l(3, "Me\tEQUIPMENT\t[0,0,0,4151,0]") << l(3, "Me\tSPECIAL_ATTACK\t1000")
            << l(3, "Me\tINVENTORY\t[995:10]") << l(3, "Player region 9023");
        write_filler(5'000'000);
    }
    // Clears what opening the fixture's own file left behind, so the events and bytes below belong
    // to the large file alone.
    f.events.clear();
    f.reader.bytesRead = 0;
    open_file(f.reader, big, 1000, true);
    auto size = fs::file_size(big);
    // The file holds a little over 10,000,000 bytes, and at least 1,000,000 of them must stay
    // unread; reading it from end to end would fail here.
    EXPECT_LT(f.reader.bytesRead, size - 1'000'000);
    EXPECT_EQ(of_type(f.events, "equipment").size(), 1u);
    EXPECT_TRUE(f.reader.followed->game.area);
    auto prayers = of_type(f.events, "prayers");
    ASSERT_EQ(prayers.size(), 1u);
    EXPECT_EQ(prayers[0]["overhead"], "Protect from Melee");
    // A state recovered from lines written before the file was opened is told without a tick.
    EXPECT_FALSE(prayers[0].contains("tick"));
    // Following goes on from the end of the file, so the next poll reads just what is appended.
    EXPECT_EQ(f.reader.followed->offset, size);
}

TEST(CombatLogReader, TicksFarFromTheAnchorsGiveTheLimitsOfTime) {
    constexpr auto kMost = std::numeric_limits<std::int64_t>::max();
    constexpr auto kLeast = std::numeric_limits<std::int64_t>::min();
    FollowedFile file;
    file.anchors = {{100, 1'700'000'000'000}, {200, 1'700'000'060'000}};
    // The anchors give 600 ms per tick, so this tick would lie near 5.9e20 ms, far past the
    // largest 64-bit value, and the result stops at that limit.
    EXPECT_EQ(tick_time(file, 988'888'888'888'888'889), kMost);
    EXPECT_EQ(tick_time(file, kLeast), 1'700'000'000'000 - kMost);  // the span of ticks saturated, not the sum
    file.anchors = {{kLeast, kLeast}, {kMost, kMost}};
    // The line through these anchors would give 0 for tick 0. The distance up from kLeast is 2^63,
    // one more than fits, so it is capped at kMost, and kLeast + kMost is -1.
    EXPECT_EQ(tick_time(file, 0), -1);
}

TEST(CombatLogReader, TickAnchors) {
    std::vector<TickAnchor> anchors;
    // For the same tick the earlier time wins, so 900 replaces 1000. Tick 5 lies below the last
    // anchor and is ignored.
    add_tick_anchor(anchors, 10, 1000);
    add_tick_anchor(anchors, 10, 900);
    add_tick_anchor(anchors, 5, 100);
    EXPECT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0].ms, 900);
    add_tick_anchor(anchors, 12, 800);  // earlier in time than the last: the last goes
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0].tick, 12);
    // Together with the anchor at tick 12 this makes 201 rising anchors, of which the list keeps
    // at most 128.
    for (int i = 0; i < 200; ++i) add_tick_anchor(anchors, 20 + i, 10'000 + i * 600);
    EXPECT_EQ(anchors.size(), 128u);
}

TEST(CombatLogFiles, NumbersAndTheNewestFile) {
    testing::TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    testing::write_text(dir / "a" / "combat_log-7.txt", "");
    testing::write_text(dir / "b" / "combat_log-12.txt", "");
    testing::write_text(dir / "combat_log-99.txt", "");  // directly in the folder: not found by scans
    auto newest = newest_log_file(dir.path());
    ASSERT_TRUE(newest);
    // Numbers are compared by value: as text, "7" would sort after "12".
    EXPECT_EQ(newest->first, 12);
    // The names fail for having no digits, a letter after the digits, a capital C, and a number
    // too large for 64 bits.
    for (const char* name :
         {"combat_log-.txt", "combat_log-1a.txt", "Combat_log-1.txt", "combat_log-99999999999999999999.txt"})
        EXPECT_FALSE(log_file_number(name)) << name;
}

// The combat-log thread over a folder with the player's subfolder, on a manual clock, collecting the events
// it hands on; quitting ends it.
struct ThreadBench {
    testing::TempDir dir;
    std::unique_ptr<state::AppState> app = make_state(dir.path());
    fs::path folder = dir / "combat_log";
    ManualClock clock;
    std::vector<Event> events;
    // Guards `events`, which the combat-log thread fills through `door` while the test reads it
    // through seen().
    std::mutex events_lock;
    ReaderStatus shown;
    const storage::GameEvents door{storage::EventRecords{nullptr, nullptr, std::make_shared<storage::Encounters>()},
                                   {[this](const Event& e, std::int64_t) {
                                       std::lock_guard lock(events_lock);
                                       events.push_back(e);
                                   }},
                                   SystemClock::instance()};
    // Declared last, so it is destroyed before the members that the thread uses.
    std::optional<NamedThread> thread;

    explicit ThreadBench(std::int64_t first_file_age_ms) {
        testing::process_log();
        // The folder and a first file are in place before start(), so the thread finds something
        // to follow right away.
        fs::create_directories(folder / "Me");
        testing::write_text(file(clock.wall_ms() - first_file_age_ms), "");
    }
    // The flag must be set before the join, since it is what ends the thread's loop. This also
    // runs when an ASSERT leaves a test early.
    ~ThreadBench() {
        app->quitting = true;
        if (thread) EXPECT_TRUE(thread->join_within(60s)) << "the thread went on after quitting";
    }
    // Gives the path without creating the file. A higher number means a newer file.
    fs::path file(std::int64_t number) const {
        return folder / "Me" / ("combat_log-" + std::to_string(number) + ".txt");
    }
    bool start() {
        auto started = NamedThread::start("combat log test", [this] {
            run_combat_log_thread(*app, shown, door, clock, FolderSource{[this] {
                return std::pair{folder, std::uint64_t{0}};
            }});
        });
        if (started) thread = std::move(*started);
        return thread.has_value();
    }
    // Tries for up to 600 × 100 ms, a minute, and then once more for the result. `done` is called
    // repeatedly, so it must be free of lasting effects.
    template <typename Done>
    static bool wait_for(Done done) {
        for (int i = 0; i < 600 && !done(); ++i) std::this_thread::sleep_for(100ms);
        return done();
    }
    bool following(const fs::path& path) {
        return wait_for([&] { return shown.read().file == "Me/" + path.filename().string(); });
    }
    // Returns copies, so the caller can look at them without the lock. `pick` runs while the lock
    // is held and must not call seen() itself, since the mutex isn't recursive.
    template <typename Pick>
    std::vector<Event> seen(const std::string& type, Pick pick) {
        std::lock_guard lock(events_lock);
        std::vector<Event> out;
        for (const auto& e : events)
            if (e["type"] == type && pick(e)) out.push_back(e);
        return out;
    }
};

TEST(CombatLogThread, FollowsNewerFilesAsTheWatcherReportsThemAndEndsWhenQuitting) {
    // The clock never moves: the timed scans never come due, so only the folder watcher can find the newer file.
    ThreadBench bench(1000);
    const auto now = bench.clock.wall_ms();
    const auto first = bench.file(now - 1000);
    ASSERT_TRUE(bench.start());
    EXPECT_TRUE(bench.following(first));
    append(first, l(1, "Me\tPRAYERS\t[4116]"));
    // Waits until the first file's line has been read, so that the switch below happens from a
    // file that is really being followed.
    EXPECT_TRUE(bench.wait_for([&] { return bench.shown.read().linesParsed == 1; }));
    // The number `now` is 1000 higher than the first file's, which makes this one the newest.
    const auto newer = bench.file(now);
    testing::write_text(newer, l(2, "Me\tPRAYERS\t[4118]"));
    EXPECT_TRUE(bench.following(newer));
    EXPECT_FALSE(testing::log_lines_containing("Following Rivira Voveze file Me/" + newer.filename().string()).empty());
}

TEST(CombatLogThread, TenSilentMinutesInABossAreaEndItsAreaAndTargetsOnceAndNewLinesAnnounceItAgain) {
    ThreadBench bench(0);
    const auto file = bench.file(bench.clock.wall_ms());
    auto any = [](const Event&) { return true; };
    auto left = [](const Event& e) { return e["inInstance"] == false; };
    auto entered = [](const Event& e) { return e["inInstance"] == true; };
    auto untargeted = [](const Event& e) { return e["on"] == false; };
    ASSERT_TRUE(bench.start());
    ASSERT_TRUE(bench.following(file));
    // Region 9023 is a boss area, and two NPCs target the player, so the silence later has one
    // area and two targets to end.
    append(file, l(10, "Player region 9023") + l(11, "8026-1 attack animation 7952\tMe") +
                     l(11, "8027-1 attack animation 7952\tMe") + l(12, "Me\tPRAYERS\t[]"));
    ASSERT_TRUE(bench.wait_for([&] { return bench.seen("npc_target", any).size() == 2; }));
    // Taken before the clock moves, so the events that end the area can be told apart from ones
    // stamped ten minutes later.
    const auto read_at = bench.clock.wall_ms();

    // 600,000 ms is exactly ten minutes, and reaching the limit is enough.
    bench.clock.advance(600'000);
    ASSERT_TRUE(bench.wait_for([&] { return bench.seen("npc_target", untargeted).size() == 2; }));
    const auto ended = bench.seen("instance", left);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["encounter"], "Vorkath");
    EXPECT_EQ(ended[0]["ts"], read_at) << "stamped with the time of the last read";
    for (const auto& e : bench.seen("npc_target", untargeted)) EXPECT_EQ(e["ts"], read_at);

    bench.clock.advance(1'000);
    append(file, l(1010, "Me\tPRAYERS\t[4116]"));
    // The new line is about prayers, not a region, so the area announced here is the one
    // remembered from before the silence. Two entries in all: the first visit and this one.
    ASSERT_TRUE(bench.wait_for([&] { return bench.seen("instance", entered).size() == 2; }))
        << "the area is announced again";
    EXPECT_EQ(bench.seen("instance", left).size(), 1u) << "the silence ended the area once";
    EXPECT_EQ(bench.seen("npc_target", untargeted).size(), 2u);
}

}  // namespace
}  // namespace tickreel::combatlog
