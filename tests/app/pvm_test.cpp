// The fight analysis of the real program over one known fight: a combat log read by its combat-log
// follower from a RuneLite folder, and a Dink kill count posted to /dink. Every figure is worked out here
// by hand from the lines below.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "kept/kept_meta.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls every 50 ms. The condition is tried before the clock is looked at, so it runs at least
// once and once more after the last sleep, even when that sleep passed the limit.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Formats whole seconds as UTC, whatever the machine's time zone. The buffer must hold the result
// with its end mark, as strftime leaves it undefined otherwise; the longest format used here makes
// 26 characters.
std::string utc_text(std::int64_t secs, const char* format) {
    const time_t t = secs;
    struct tm parts {};
    gmtime_r(&t, &parts);
    char out[64];
    strftime(out, sizeof out, format, &parts);
    return out;
}

// The fight: TzTok-Jad (3127-1) killed with a whip attacking on ticks 1000, 1004 and 1012 (hits of 30, 0 and 40
// from tick 1001), its magic, ranged and magic attacks on 1002, 1007 and 1012, the overhead switched from
// Protect from Magic to Protect from Missiles on 1006, a hit of 25 taken on 1015, a shark eaten on 1016 and a
// prayer potion dose on 1017, a hit of 50 on 1018 down to 15 hit points, 50 again on 1019, the kill on 1020.
// Then a second Jad's ranged attack on 1032 hits for 40 on 1036 under Protect from Magic (on since 1031), its
// melee attack hits for 25 on 1038 and the player dies.
std::string fight_lines(const std::string& stamp) {
    // Each entry is a tick and the line's text after the time column. The lines of tick 995 give
    // the starting stats, gear, prayer and inventory, and later lines are read as changes against
    // them: one 385 fewer on tick 1016 is the shark eaten, and 2434 turning into 139 on tick 1017
    // is the potion dose. A changed line here changes figures in several of the expected answers
    // below.
    const std::pair<int, const char*> lines[] = {
        {995, "Me\tBASE_STATS\t[99,99,99,99,99,99,99]"},
        {995, "Me\tBOOSTED_STATS\t[99,99,99,99,99,70,60]"},
        {995, "Me\tEQUIPMENT\t[0,0,0,4151,0]"},
        {995, "Me\tPRAYERS\t[4116]"},
        {995, "Me\tINVENTORY\t[385,385,385,2434]"},
        {1000, "Me attack animation 390\t3127-1"},
        {1001, "Me\tDAMAGE_ME\t3127-1\t30"},
        {1002, "3127-1 attack animation 7592\tMe"},
        {1004, "Me attack animation 390\t3127-1"},
        {1005, "Me\tBLOCK_ME\t3127-1\t0"},
        {1006, "Me\tPRAYERS\t[4117]"},
        {1007, "3127-1 attack animation 7593\tMe"},
        {1012, "Me attack animation 390\t3127-1"},
        {1012, "3127-1 attack animation 7592\tMe"},
        {1013, "Me\tDAMAGE_ME\t3127-1\t40"},
        {1015, "3127-1\tDAMAGE_ME\tMe\t25"},
        {1015, "Me\tBOOSTED_STATS\t[99,99,99,99,99,45,60]"},
        {1016, "Me\tINVENTORY\t[385,385,2434]"},
        {1016, "Me\tBOOSTED_STATS\t[99,99,99,99,99,65,60]"},
        {1017, "Me\tINVENTORY\t[385,385,139]"},
        {1018, "3127-1\tDAMAGE_ME\tMe\t50"},
        {1018, "Me\tBOOSTED_STATS\t[99,99,99,99,99,15,60]"},
        {1019, "Me\tBOOSTED_STATS\t[99,99,99,99,99,50,60]"},
        {1020, "3127-1 dies"},
        {1021, "3127-1\tDESPAWNED"},
        {1031, "Me\tPRAYERS\t[4116]"},
        {1032, "3127-2 attack animation 7593\tMe"},
        {1036, "3127-2\tDAMAGE_ME\tMe\t40"},
        {1036, "Me\tBOOSTED_STATS\t[99,99,99,99,99,10,60]"},
        {1038, "3127-2 attack animation 7590\tMe"},
        {1038, "3127-2\tDAMAGE_ME\tMe\t25"},
        {1038, "Me\tBOOSTED_STATS\t[99,99,99,99,99,0,60]"},
        {1038, "Me dies"},
    };
    std::string text;
    // Only the newest tick's lines carry their time: one anchor, so tick t is at A - (1038 - t) * 600.
    for (auto [tick, body] : lines) text += fmt::format("{} {}\t{}\n", tick, tick == 1038 ? stamp : "-", body);
    return text;
}

// Holds the folders, the port and the clock of one fight. The clock fields stay 0 until set_clock
// runs, so tick_ms and what is built on it mean nothing before that. The RuneLite folder lies
// under home because Program makes its runtime folder the child's HOME.
struct FightFixture {
    TempDir dir;
    fs::path data = dir / "data";
    fs::path home = dir / "run";
    fs::path logs = home / ".runelite/combat_log/Me";
    std::uint16_t port = free_port();
    std::int64_t stamp_secs = 0;
    std::int64_t anchor = 0;  // the time of tick 1038
    std::int64_t file_number = 0;

    FightFixture() {
        fs::create_directories(data);
        write_text(data / "config.json", fmt::format(R"({{"port": {}, "readRuneliteFiles": true}})", port));
        fs::create_directories(logs);
        // A log numbered 5 s in the past gives the program something to follow as soon as it
        // starts. The fight's own file later gets a higher number.
        write_text(logs / fmt::format("combat_log-{}.txt", now_ms() - 5'000), "");
    }
    static std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    // Once the program runs: the fight ended 10 s ago, more than the 3.5 s after which the newest line's own
    // time anchors the ticks, and well within the minute in which Dink's own times are taken.
    void set_clock() {
        // The number names the combat log file and returns in the kill's id. For 1700000012345 the
        // stamp becomes 1700000002 s and the anchor 1700000002500 ms: the stamp knows only whole
        // seconds, and the expected times put the tick in the middle of its second.
        file_number = now_ms();
        stamp_secs = file_number / 1000 - 10;
        anchor = stamp_secs * 1000 + 500;
    }
    // A game tick lasts 600 ms. The kill on tick 1020 is 18 ticks before the anchor, so 10,800 ms
    // earlier; a tick after 1038 would come out later than the anchor.
    std::int64_t tick_ms(std::int64_t tick) const { return anchor - (1038 - tick) * 600; }
    std::int64_t kill_ms() const { return tick_ms(1020); }

    void post_kill_count() const {
        // The kill lies 10,800 ms before an anchor that ends in 500 ms, so its own time ends in
        // 700 ms. Adding 300 ms lands on a full second, and the division loses nothing: the notice
        // is dated exactly 300 ms after the kill. Without it, rounding down would date the notice
        // 700 ms before the kill.
        const nlohmann::json dink{
            {"type", "KILL_COUNT"},
            {"playerName", "Me"},
            {"embeds", {{{"timestamp", utc_text((kill_ms() + 300) / 1000, "%Y-%m-%dT%H:%M:%SZ")}}}},
            {"extra", {{"boss", "TzTok-Jad"}, {"count", 57}, {"time", "PT12S"}, {"isPersonalBest", false}}}};
        ASSERT_EQ(http_post(port, "/dink", dink.dump()).status, 204);
    }
    // Written whole and renamed in, so the follower reads it in one batch.
    void write_combat_log() const {
        // The part file lies outside the followed folder but under the same home, so the rename is
        // one step and the follower can't meet a half-written log.
        const auto temporary = home / ".runelite/fight.part";
        write_text(temporary, fight_lines(utc_text(stamp_secs, "%m-%d-%Y %H:%M:%S Z+0000")));
        fs::rename(temporary, logs / fmt::format("combat_log-{}.txt", file_number));
    }
    // Looks for the journaled event of the newest tick with exactly the expected time. Finding it
    // shows that the last tick was read and that the ticks were anchored as tick_ms assumes; with
    // another anchor the wait in start() would run out.
    bool events_arrived() const {
        const auto path = data / "events.jsonl";
        return fs::exists(path) &&
               read_text(path).find(fmt::format(R"("tick":1038,"ts":{},"type":"tick")", anchor)) != std::string::npos;
    }
    // The kept id goes in as raw JSON, so a caller passes null or an id with its own quotes.
    // Bodies are compared as text, which makes the order of the keys and the form of the numbers
    // (12.0, 6.14) part of what is tested.
    std::string expected_report(const std::string& kept_id) const {
        // The fight counts from the first damage on 1001, so 1020 - 1001 = 19 ticks, or 11.4 s.
        // Dealt is 30 + 40 = 70, and 70 / 11.4 = 6.14 a second; taken is 25 + 50 = 75. The
        // uptime's 21 ticks are 1000 to 1020 with both ends. Between the attacks on 1004 and 1012
        // lie 8 ticks where the whip needs 4, so 4 are lost, room for one more attack: 3 of 4 is
        // 75 percent. The 12.0 game seconds equal the PT12S of the posted kill count.
        return fmt::format(
            R"({{"report":{{"name":"TzTok-Jad","killId":"cl:{}:3127-1:1020","ts":{},"tick":1020,"startTick":1001,)"
            R"("startTs":{},"kc":57,"ticks":19,"gameSecs":12.0,)"
            R"("uptime":{{"attacks":3,"ticks":21,"basis":"weapon","possible":4.0,"percent":75.0,"ticksLost":4,)"
            R"("weapons":[{{"id":4151,"name":"Abyssal whip","listed":4,"speed":4,"rapid":false,"attacks":3,)"
            R"("spells":false}}]}},"damage":{{"dealt":70,"taken":75,"hits":2,"misses":1,"maxHit":40,"dps":6.14}},)"
            R"("prayerSwitches":1,"supplies":{{"food":1,"doses":1,"items":[{{"name":"Prayer potion","qty":1,)"
            R"("kind":"potion"}},{{"name":"Shark","qty":1,"kind":"food"}}]}},"keptId":{}}},"compare":null,"boss":null}})",
            file_number, kill_ms(), tick_ms(1001), kept_id);
    }
    // A saved replay holding every event the program journaled, centred on the kill.
    void save_replay(const std::string& id) const {
        kept::Meta meta;
        meta.summary.id = id;
        meta.summary.kind = kept::KeptKind::boss;
        meta.summary.title = "TzTok-Jad";
        // The replay runs from 5 ticks before the first line of the log to the death on tick 1038,
        // so the second Jad's attacks are in it too.
        meta.summary.start_ms = tick_ms(990);
        meta.summary.end_ms = anchor;
        meta.summary.focus_ms = kill_ms();
        meta.summary.boss_key = "tztokjad";
        meta.summary.kc = 57;
        std::ifstream in(data / "events.jsonl");
        // The journal holds one JSON object a line. It is copied after the program has ended, so
        // no line is still being written; a broken line would make the parse throw and fail the
        // test.
        for (std::string line; std::getline(in, line);) meta.events.push_back(nlohmann::json::parse(line));
        fs::create_directories(data / "kept" / id);
        ASSERT_TRUE(kept::write_meta_file(data / "kept" / id, meta));
    }
};

// The program started, the kill count posted and the combat log read.
struct RunningFight : FightFixture {
    // Optional, so that a test can end the program and start another on the same folders. As a
    // member of the derived struct it is destroyed before the fixture's temporary folder, so the
    // child is gone when its files are removed.
    std::optional<Program> program;

    // The order matters. The clock is set only once the program follows a log, as a slow start
    // would otherwise use up the time in which the stamps count as recent. The kill count and the
    // log both take their times from that clock, so they come after it, and the wait at the end
    // lets a test ask about the fight at once.
    void start() {
        program.emplace(data, home);
        ASSERT_TRUE(program->wait_for_log("Following Rivira Voveze file Me/combat_log-")) << program->log();
        set_clock();
        post_kill_count();
        write_combat_log();
        ASSERT_TRUE(wait_for([&] { return events_arrived(); })) << program->log();
    }
    HttpAnswer get(const std::string& path) const { return http_get(port, path); }
    // From 5 ticks before the first line to 1 s after the last tick, so the whole log falls
    // inside.
    std::string range() const { return fmt::format("from={}&to={}", tick_ms(990), anchor + 1000); }
};

struct Refused {
    std::string path;
    int status;
    std::string sentence;
};
// Each answer must match in status and in its whole body. The checks are not fatal, so one wrong
// refusal doesn't hide those after it.
void expect_refusals(const RunningFight& f, std::span<const Refused> refusals) {
    for (const auto& r : refusals) {
        const auto answer = f.get(r.path);
        EXPECT_EQ(answer.status, r.status) << r.path;
        EXPECT_EQ(answer.body, r.sentence) << r.path;
    }
}

TEST(PvmProgram, TheFightOfAFollowedCombatLogIsAnsweredByteForByteLiveAndSaved) {
    RunningFight f;
    // A failed ASSERT inside start() only returns from start(). This wrapper ends the test too,
    // instead of letting it go on with a fight that was never read.
    ASSERT_NO_FATAL_FAILURE(f.start());
    // The time asked for is 1.5 s after the kill, so the kill is found by nearness and not only by
    // its exact time.
    const auto live = f.get(fmt::format("/api/pvm/fight?ts={}", f.kill_ms() + 1500));
    EXPECT_EQ(live.status, 200);
    EXPECT_EQ(live.body, f.expected_report("null"));
    // Here ts is nowhere near the fight, so the kill's id alone has to find it.
    EXPECT_EQ(f.get(fmt::format("/api/pvm/fight?ts=1&kill=cl:{}:3127-1:1020", f.file_number)).body,
              f.expected_report("null"));
    const std::string expected = "Expected ?ts=<the kill's time> or ?kept=<saved replay>";
    // An empty kept counts as none given, an unknown parameter is passed over, and a faulty ts is
    // refused with the parser's own words. The kept value ..%2Fx decodes to ../x, a path out of
    // the folder of saved replays, and gets the same answer as an id that doesn't exist.
    const Refused refusals[] = {
        {"/api/pvm/fight", 400, expected},
        {"/api/pvm/fight?kept=", 400, expected},
        {"/api/pvm/fight?ts=abc", 400, "Failed to deserialize query string: invalid digit found in string"},
        {"/api/pvm/fight?ts=", 400, "Failed to deserialize query string: cannot parse integer from empty string"},
        {"/api/pvm/fight?ts=1&ts=2", 400, "Failed to deserialize query string: duplicate field `ts`"},
        {"/api/pvm/fight?ts=1&kept=123", 404, "No such saved replay"},
        {"/api/pvm/fight?ts=1&kept=..%2Fx", 404, "No such saved replay"},
        {"/api/pvm/fight?ts=1&x=3", 404, "No Rivira Voveze kill with a known fight start there"},
    };
    expect_refusals(f, refusals);
    // Taken while the first program still runs, to be held against the saved replay's attacks
    // further down.
    const auto attacks = f.get("/api/pvm/attacks?" + f.range()).body;
    EXPECT_EQ(f.program->terminate(), 0);

    // Saved between the two runs: the first has finished its journal, and the second finds the
    // replay in place when it starts.
    f.save_replay("1700000000000");
    f.program.emplace(f.data, f.home);
    // log() starts at the new program's own text, so the same line from the first run can't end
    // this wait early.
    ASSERT_TRUE(f.program->wait_for_log("Following Rivira Voveze file")) << f.program->log();
    const auto saved = f.get("/api/pvm/fight?kept=1700000000000");
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, f.expected_report("\"1700000000000\""));
    // The saved replay's attacks are the buffer's, with no range, nothing settled and the last band open.
    const auto saved_attacks = f.get("/api/pvm/attacks?kept=1700000000000").body;
    // Cuts out the part from the attacks up to the prayers, as the fields around it differ between
    // a live range and a saved replay. If the first key were missing, substr would throw and the
    // test would fail there.
    const auto rows_of = [](const std::string& body) {
        const auto from = body.find(R"("attacks":)");
        return body.substr(from, body.find(R"(,"prayers":)") - from);
    };
    EXPECT_EQ(rows_of(saved_attacks), rows_of(attacks));
    EXPECT_TRUE(saved_attacks.starts_with(R"({"from":null,)")) << saved_attacks;
    // The last prayer band has no end in the events. Live it was cut at the range's end, 1 s after
    // the anchor; here it runs on to 10 s after the anchor, where the replay ends.
    EXPECT_TRUE(saved_attacks.ends_with(
        fmt::format(R"("to":{},"style":"magic"}}],"settled":null,"live":null}})", f.anchor + 10'000)))
        << saved_attacks;
    EXPECT_EQ(f.program->terminate(), 0);
}

// One row of the death recap; ts and "before" follow from the tick.
std::string recap_row(const FightFixture& f, int tick, const std::string& hits, const std::string& judged, int hp,
                      const std::string& overhead, const std::string& attacks) {
    // The judged text is three fields in one piece: from, style and protection. The overhead goes
    // in twice, once as the only entry of the prayers list and once as the overhead itself.
    return fmt::format(R"({{"tick":{},"ts":{},"before":{},"hits":{},{},"hp":{},"maxHp":99,"prayers":["{}"],)"
                       R"("overhead":"{}","attacks":{},"consumed":[]}})",
                       tick, f.tick_ms(tick), 1038 - tick, hits, judged, hp, overhead, overhead, attacks);
}

// Builds the ten expected rows, ticks 1029 to 1038, from a quiet row and three exceptions, and
// then checks the deaths that get no recap.
TEST(PvmProgram, TheDeathRecapHasTheLastTenTicks) {
    RunningFight f;
    ASSERT_NO_FATAL_FAILURE(f.start());
    const std::string quiet = R"("from":null,"style":null,"protection":null)";
    const std::string magic = "Protect from Magic";
    const std::string jad = R"("from":{"basis":"attack","names":["TzTok-Jad"]})";
    std::string rows;
    for (int tick = 1029; tick <= 1038; ++tick) {
        // Protect from Missiles, on since 1006, holds until Protect from Magic comes on at 1031.
        const std::string overhead = tick < 1031 ? "Protect from Missiles" : magic;
        // The hit points are 50 since tick 1019, 10 after the hit of 40 on 1036, and 0 on 1038.
        const int hp = tick < 1036 ? 50 : tick < 1038 ? 10 : 0;
        std::string row = recap_row(f, tick, "[]", quiet, hp, overhead, "[]");
        if (tick == 1032)
            row = recap_row(f, tick, "[]", quiet, hp, magic, R"([{"name":"TzTok-Jad","style":"ranged"}])");
        // The ranged attack made on 1032 lands four ticks later, so the attack and its hit stand
        // in different rows. The protection is judged against the hit's style: Protect from Magic
        // is wrong for a ranged hit.
        if (tick == 1036)
            row = recap_row(f, tick, R"([{"amount":40,"hitsplat":"DAMAGE_ME","overTime":null}])",
                            jad + R"(,"style":"ranged","protection":"wrong")", hp, magic, "[]");
        // The melee attack and its hit share a tick, so this row alone has both.
        if (tick == 1038)
            row = recap_row(f, tick, R"([{"amount":25,"hitsplat":"DAMAGE_ME","overTime":null}])",
                            jad + R"(,"style":"melee","protection":"wrong")", hp, magic,
                            R"([{"name":"TzTok-Jad","style":"melee"}])");
        rows += (rows.empty() ? "" : ",") + row;
    }
    const auto recap = f.get(fmt::format("/api/pvm/death?ts={}", f.anchor + 2'000));
    EXPECT_EQ(recap.status, 200);
    EXPECT_EQ(recap.body,
              fmt::format(R"({{"death":{{"tick":1038,"ts":{},"basis":"combatlogger"}},"rows":[{}]}})", f.anchor, rows));

    // A death Dink alone tells of, with no game tick within 3 s, has no recap.
    const std::int64_t dink_death = f.tick_ms(995) - 4'000;
    // The notice's time is cut to whole seconds, which takes off another 700 ms: the death is
    // dated 4.7 s before tick 995, the first in the log, and so well outside the 3 s.
    const nlohmann::json death{{"type", "DEATH"},
                               {"playerName", "Me"},
                               {"embeds", {{{"timestamp", utc_text(dink_death / 1000, "%Y-%m-%dT%H:%M:%SZ")}}}},
                               {"extra", nlohmann::json::object()}};
    ASSERT_EQ(http_post(f.port, "/dink", death.dump()).status, 204);
    // The first request rounds its time the way the notice did, so it asks for the very moment
    // posted. An empty kept again counts as none, while an unknown replay is answered with 404 and
    // no text. The ts is needed even beside a kept.
    const Refused refusals[] = {
        {fmt::format("/api/pvm/death?ts={}", dink_death / 1000 * 1000), 404,
         "Rivira Voveze has no game ticks around this death"},
        {fmt::format("/api/pvm/death?ts={}&kept=", f.anchor + 20'000), 404,
         "Rivira Voveze has no game ticks around this death"},
        {fmt::format("/api/pvm/death?ts={}&kept=77", f.anchor), 404, ""},
        {fmt::format("/api/pvm/death?ts={}&kept=..%2Fx", f.anchor), 404, ""},
        {"/api/pvm/death?kept=77", 400, "Failed to deserialize query string: missing field `ts`"},
        {"/api/pvm/death?ts=1&ts=2", 400, "Failed to deserialize query string: duplicate field `ts`"},
    };
    expect_refusals(f, refusals);
    EXPECT_EQ(f.program->terminate(), 0);
}

TEST(PvmProgram, TheAttacksAndMomentsOfTheFight) {
    RunningFight f;
    ASSERT_NO_FATAL_FAILURE(f.start());
    // An attack with a hit is judged on that hit and carries its tick, time and damage. One
    // without a hit has the basis "window" and null in those three fields.
    const auto row = [&](int tick, const char* style, const char* prayer, const char* verdict,
                         std::optional<std::pair<int, int>> hit) {
        return fmt::format(
            R"({{"ts":{},"tick":{},"name":"TzTok-Jad","style":"{}","prayer":"{}","verdict":"{}","basis":{},)"
            R"("hitTick":{},"hitTs":{},"damage":{},"live":false}})",
            f.tick_ms(tick), tick, style, prayer, verdict, hit ? R"("hit")" : R"("window")",
            hit ? std::to_string(hit->first) : "null", hit ? std::to_string(f.tick_ms(hit->first)) : "null",
            hit ? std::to_string(hit->second) : "null");
    };
    const auto attacks = f.get("/api/pvm/attacks?" + f.range());
    EXPECT_EQ(attacks.status, 200);
    // The magic attack on 1002 and the ranged one on 1007 meet the right prayer and have no hit.
    // The magic attack on 1012 comes under Protect from Missiles, on since 1006, and its 25 lands
    // on 1015. The prayer bands join end to end at 1006 and 1031, and the last is cut at the
    // range's end. The settled time lies 15 s before the end of tick 1038, which is one tick after
    // the anchor.
    EXPECT_EQ(attacks.body,
              fmt::format(R"({{"from":{},"attacks":[{},{},{},{},{}],"prayers":[{{"from":{},"to":{},"style":"magic"}},)"
                          R"({{"from":{},"to":{},"style":"ranged"}},{{"from":{},"to":{},"style":"magic"}}],)"
                          R"("settled":{},"live":null}})",
                          f.tick_ms(990), row(1002, "magic", "Protect from Magic", "right", std::nullopt),
                          row(1007, "ranged", "Protect from Missiles", "right", std::nullopt),
                          row(1012, "magic", "Protect from Missiles", "wrong", std::pair{1015, 25}),
                          row(1032, "ranged", "Protect from Magic", "wrong", std::pair{1036, 40}),
                          row(1038, "melee", "Protect from Magic", "wrong", std::pair{1038, 25}), f.tick_ms(995),
                          f.tick_ms(1006), f.tick_ms(1006), f.tick_ms(1031), f.tick_ms(1031), f.anchor + 1000,
                          f.anchor + 600 - 15'000));
    // With after, the answer starts 40 s before the time given, here 20 s before the anchor. The
    // attack on 1002 is 21.6 s before the anchor and drops out; the one on 1007, at 18.6 s, is the
    // first left.
    const auto newest = f.get(fmt::format("/api/pvm/attacks?{}&after={}", f.range(), f.anchor + 20'000)).body;
    EXPECT_TRUE(
        newest.starts_with(fmt::format(R"({{"from":{},"attacks":[{{"ts":{},)", f.anchor - 20'000, f.tick_ms(1007))))
        << newest;

    // This fight starts on 1000, the first attack, not on the first damage as in the report. The
    // gap from 1004 to 1012 loses 8 - 4 = 4 ticks, more than the 3 needed. Hits of 25 and 50 out
    // of 99 are above 15 percent, and the larger ranks first. At 15 of 99, about 15.2 percent, the
    // player is under the 20 percent of a close call until tick 1019. The 50 has no attack of its
    // own before it, so its source rests on targeting and its style is null. The second Jad's hits
    // come after the kill and are left out.
    const auto moments = f.get("/api/pvm/moments?" + f.range());
    EXPECT_EQ(moments.status, 200);
    EXPECT_EQ(
        moments.body,
        fmt::format(R"({{"fights":[{{"name":"TzTok-Jad","killId":"cl:{}:3127-1:1020","ts":{},"tick":1020,"startTs":{},)"
                    R"("startTick":1000,"maxHp":99,"gapsKnown":true,"gapsMissing":null,"moments":[)"
                    R"({{"kind":"gap","tick":1004,"ts":{},"rank":1,"endTick":1012,"endTs":{},"ticks":8,"lost":4,)"
                    R"("speed":4,"weapon":"Abyssal whip","spells":false,"last":false}},)"
                    R"({{"kind":"hit","tick":1015,"ts":{},"rank":2,"amount":25,"hits":[25],"hp":45,"maxHp":99,)"
                    R"("from":{{"basis":"attack","names":["TzTok-Jad"]}},"style":"magic","protection":"wrong",)"
                    R"("live":false}},)"
                    R"({{"kind":"hit","tick":1018,"ts":{},"rank":1,"amount":50,"hits":[50],"hp":15,"maxHp":99,)"
                    R"("from":{{"basis":"targeting","names":["TzTok-Jad"]}},"style":null,"protection":null,)"
                    R"("live":false}},)"
                    R"({{"kind":"close","tick":1018,"ts":{},"rank":1,"endTick":1019,"endTs":{},"hp":15,"maxHp":99,)"
                    R"("lowTick":1018,"lowTs":{}}}]}}],)"
                    R"("rules":{{"perKind":5,"bigHitPercent":15,"closeCallPercent":20,"minGapTicks":3}},"live":null}})",
                    f.file_number, f.kill_ms(), f.tick_ms(1000), f.tick_ms(1004), f.tick_ms(1012), f.tick_ms(1015),
                    f.tick_ms(1018), f.tick_ms(1018), f.tick_ms(1019), f.tick_ms(1018)));

    const std::string expected = "Expected ?from=<ms>&to=<ms> (the replay's footage) or ?kept=<saved replay>";
    // Both ends of the range are needed unless kept is given, and after can't stand in for them. A
    // kept that is filled in goes before a range: kept=x is looked up, and refused, although from
    // and to are there.
    const Refused refusals[] = {
        {"/api/pvm/attacks?from=1", 400, expected},
        {"/api/pvm/attacks?after=5", 400, expected},
        {"/api/pvm/attacks?kept=x&from=1&to=2", 404, "No such saved replay"},
        {"/api/pvm/attacks?from=abc&to=2", 400, "Failed to deserialize query string: invalid digit found in string"},
        {"/api/pvm/attacks?from=1&from=2&to=3", 400, "Failed to deserialize query string: duplicate field `from`"},
        {"/api/pvm/moments?kept=", 400, expected},
        {"/api/pvm/moments?from=5", 400, expected},
        {"/api/pvm/moments?from=x&to=5", 400, "Failed to deserialize query string: invalid digit found in string"},
        {"/api/pvm/moments?kept=42", 404, "No such saved replay"},
    };
    expect_refusals(f, refusals);
    // An empty kept leaves the range to decide. A range without a fight is an answer with an empty
    // list and the rules, not a refusal.
    EXPECT_EQ(f.get("/api/pvm/moments?kept=&from=1&to=2&x=3").body,
              R"({"fights":[],"rules":{"perKind":5,"bigHitPercent":15,"closeCallPercent":20,"minGapTicks":3},)"
              R"("live":null})");
    EXPECT_EQ(f.program->terminate(), 0);
}

}  // namespace
}  // namespace tickreel::testing
