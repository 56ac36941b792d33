// The kill history's routes through the real server: progress, one boss, raid splits and boss icons.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "game/bosses.h"
#include "history/kill_history.h"
#include "parts_builder.h"
#include "kept/kept_library.h"
#include "server/boss_icons.h"
#include "server/routes_history.h"
#include "server_fixture.h"
#include "state/storage/event_journal.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Base time in milliseconds since the Unix epoch; the other times are offsets from it. The splits
// test spells out its sums with T in a literal reply, so a new value here means rewriting that
// text.
constexpr std::int64_t T = 1'714'566'896'000;

// The id joins key and time, so two kills of one boss at different times stay distinct. Without
// secs the kill is untimed and gets no source either.
history::Kill kill(std::string key, std::int64_t ts, std::optional<double> secs = std::nullopt) {
    history::Kill k;
    k.id = key + "@" + std::to_string(ts);
    k.ts = ts;
    k.boss = key;
    // Moved from only here, after the id and the boss name have been copied out of it; an earlier
    // move would leave those empty.
    k.boss_key = std::move(key);
    k.secs = secs;
    if (secs) k.source = "game";
    k.from = "live";
    return k;
}

// A summary with just the fields the history tests need. Its focus time is what ties a saved
// replay to a kill.
kept::KeptSummary saved_boss(std::string id, std::string key, std::int64_t focus) {
    kept::KeptSummary m;
    m.id = std::move(id);
    m.kind = kept::KeptKind::boss;
    m.boss_key = std::move(key);
    m.focus_ms = focus;
    return m;
}

// The members build on each other in the order declared: the folder, the journal, the parts that
// use both, and last the server that mounts its routes from those parts. Reordering them would
// hand out objects that are not built yet.
class HistoryRoutes : public ::testing::Test {
protected:
    testing::TempDir data;
    std::shared_ptr<storage::EventJournal> journal = std::make_shared<storage::EventJournal>();
    testing::TestParts parts = [&] {
        auto p = testing::make_parts(data.path());
        // Replaces the journal before the server is built, so that events a test appends are the
        // ones the routes read.
        p.journal = journal;
        return p;
    }();
    testing::ServerFixture fx{
        {[this](RouteTable& table) { add_history_routes(table, testing::history_route_parts(parts)); },
         [](RouteTable& table) { add_boss_icon_route(table); }},
        parts};

    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    testing::RawReply get(const std::string& target) { return fx.get(target, {origin()}); }
    json get_json(const std::string& target) {
        auto reply = get(target);
        EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
        // Parsing without exceptions: a body that is not JSON gives a discarded value, so the test
        // fails on its checks and is not ended by a throw.
        return json::parse(reply.body, nullptr, false);
    }
    // Writes to the store that the running server reads, inside with(), so a test can add records
    // after the server has started.
    void add(std::vector<history::Kill> kills, std::vector<history::Death> deaths = {}) {
        parts.kill_history->with([&](history::HistoryRecords& h) {
            for (auto& k : kills) history::add_kill(h, std::move(k));
            for (auto& d : deaths) history::add_death(h, std::move(d), false, 0);
        });
    }
};

// Compares the whole text, which also fixes the order of the keys and that "since" is null and not
// 0 when nothing is recorded.
TEST_F(HistoryRoutes, AnEmptyHistoryAnswersNoBosses) {
    EXPECT_EQ(get("/api/progress").body, R"({"bosses":[],"kills":0,"deaths":0,"since":null,"stamp":0})");
}

TEST_F(HistoryRoutes, ProgressRowsTellCountsBestsAndAverages) {
    std::vector<history::Kill> kills;
    // Eleven kills taking 100 to 110 seconds. Their average is 105.0; the last ten, 101 to 110,
    // average 105.5, which is how the two averages are told apart below.
    for (int i = 0; i < 11; ++i) kills.push_back(kill("vorkath", T + i * 1'000'000, 100.0 + i));
    kills.push_back(kill("zulrah", T - 5'000'000, 60.0));
    kills.push_back(kill("zulrah", T - 4'000'000, 60.0));
    history::Death death;
    death.id = "death@1";
    death.ts = T + 99'000'000;
    death.boss_key = "kraken";
    death.boss = "Kraken";
    add(kills, {death});
    const json answer = get_json("/api/progress");
    ASSERT_EQ(answer["bosses"].size(), 3u);
    EXPECT_EQ(answer["bosses"][0]["bossKey"], "kraken");
    // One death is enough to give a boss a row, with zero kills.
    EXPECT_EQ(answer["bosses"][0]["kills"], 0);
    EXPECT_EQ(answer["bosses"][1]["bossKey"], "vorkath");
    EXPECT_EQ(answer["bosses"][1]["recentAvgSecs"], 105.5);
    EXPECT_EQ(answer["bosses"][1]["avgSecs"], 105.0);
    // Both zulrah kills took 60 seconds; on a tie the best belongs to the earlier one.
    EXPECT_EQ(answer["bosses"][2]["pbTs"], T - 5'000'000);
    EXPECT_EQ(answer["kills"], 13);
    EXPECT_EQ(answer["deaths"], 1);
    EXPECT_EQ(answer["since"], T - 5'000'000);
    // Thirteen kills and one death were added, and the stamp has moved from the 0 of an empty
    // history to 14.
    EXPECT_EQ(answer["stamp"], 14);
}

// One short of the limit: with ten timed kills the recent average would cover the same kills as
// the overall one, so it stays null.
TEST_F(HistoryRoutes, TheRecentAverageNeedsElevenTimedKills) {
    std::vector<history::Kill> kills;
    for (int i = 0; i < 10; ++i) kills.push_back(kill("vorkath", T + i * 1'000'000, 100.0));
    add(kills);
    EXPECT_TRUE(get_json("/api/progress")["bosses"][0]["recentAvgSecs"].is_null());
}

TEST_F(HistoryRoutes, TheGamesBestShowsOnlyWhenItBeatsTheRecordedOneByMoreThanATwentieth) {
    // Against a recorded 100.0, a game best of 99.96 is 0.04 s better and stays hidden; 99.9 is
    // 0.1 s better, more than 0.05, and is shown.
    for (const auto& [game_pb, shown] : std::vector<std::pair<double, bool>>{{99.96, false}, {99.9, true}}) {
        history::Kill k = kill("vorkath", T, 100.0);
        k.game_pb = game_pb;
        // Assigns the list and does not add to it, so the second round starts without the first
        // round's kill.
        parts.kill_history->with([&](history::HistoryRecords& h) { h.kills = {k}; });
        EXPECT_EQ(get_json("/api/progress")["bosses"][0]["gamePbSecs"].is_null(), !shown) << game_pb;
    }
}

// The replays sit on both sides of the matching limit: number 17 is 20,000 ms after the first kill
// and counts as its footage, while 18 is 20,001 ms after the second and does not. The kills come
// back oldest first.
TEST_F(HistoryRoutes, OneBossAnswersItsKillsWithTheirFootage) {
    add({kill("vorkath", T, 70.0), kill("vorkath", T + 1'000'000, 71.0), kill("vorkath", T + 2'000'000)});
    parts.kept_library->replace(
        kept::KeptLibrary{data.path() / "kept",
                          {saved_boss("17", "vorkath", T + 20'000), saved_boss("18", "vorkath", T + 1'020'001)},
                          {}});
    const json answer = get_json("/api/progress/boss?key=vorkath");
    EXPECT_EQ(answer["boss"]["kills"], 3);
    ASSERT_EQ(answer["kills"].size(), 3u);
    EXPECT_EQ(answer["kills"][0]["footage"], "saved");
    EXPECT_EQ(answer["kills"][0]["keptId"], "17");
    EXPECT_TRUE(answer["kills"][1]["footage"].is_null());
    EXPECT_TRUE(answer["kills"][2]["keptId"].is_null());
    // No deaths gives an empty array and not null, so a reader can loop over it without a check.
    EXPECT_EQ(answer["deaths"], json::array());
}

TEST_F(HistoryRoutes, OneBossRefusals) {
    add({kill("vorkath", T, 70.0)});
    auto missing = get("/api/progress/boss");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, "Failed to deserialize query string: missing field `key`");
    // Keys are compared with their case, so "Vorkath" is not the recorded "vorkath".
    auto other_case = get("/api/progress/boss?key=Vorkath");
    EXPECT_EQ(other_case.status, 404);
    EXPECT_EQ(other_case.body, "No kills or deaths of that boss are recorded");
}

TEST_F(HistoryRoutes, EveryBossIconIsAPngForADay) {
    std::map<std::string, std::string> pictures;
    // Goes through the boss table itself, so a boss added there without an icon fails here.
    for (const auto& row : game::boss_table()) {
        auto reply = get(fmt::format("/icons/boss/{}.png", row.slug));
        ASSERT_EQ(reply.status, 200) << row.slug;
        EXPECT_EQ(reply.header("content-type"), "image/png");
        EXPECT_EQ(reply.header("cache-control"), "max-age=86400");
        EXPECT_TRUE(reply.body.starts_with("\x89PNG")) << row.slug;
        pictures[std::string(row.slug)] = reply.body;
    }
    // These pairs share one picture each. Every pair lowers the number of distinct images by one,
    // so an icon mistakenly used for two other bosses makes the count below too small.
    const std::vector<std::pair<std::string, std::string>> pairs = {{"artio", "callisto"},
                                                                    {"calvarion", "vetion"},
                                                                    {"nightmare", "phosanis-nightmare"},
                                                                    {"spindel", "venenatis"},
                                                                    {"theatre-of-blood", "theatre-of-blood-hard-mode"}};
    std::set<std::string> distinct;
    for (const auto& [slug, png] : pictures) distinct.insert(png);
    EXPECT_EQ(distinct.size(), pictures.size() - pairs.size());
    for (const auto& [a, b] : pairs) EXPECT_EQ(pictures[a], pictures[b]) << a;
    // Upper case in the slug or the suffix, a missing suffix, an unknown slug and a 65-letter name
    // all give a bare 404.
    for (const std::string& target :
         std::vector<std::string>{"VORKATH.png", "vorkath", "vorkath.PNG", "vork.png", std::string(65, 'a') + ".png"}) {
        auto reply = get("/icons/boss/" + target);
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(reply.body, "") << target;
    }
}

// Takes the extra fields by value and adds the type and the time to them; the time is an offset
// from T in milliseconds.
json tob_event(std::string type, std::int64_t at, json more = json::object()) {
    more["type"] = std::move(type);
    more["ts"] = T + at;
    return more;
}

// A Theatre of Blood run in the buffer from T: Maiden in 90.0 s, Bloat in 49.8 s, its kc at T + 170 s.
void journal_tob_run(storage::EventJournal& journal) {
    // The events are in the order of play. The ticks matter as much as the times: at 0.6 s a tick,
    // Bloat's 83 ticks make 49.8 s, although its time stamps lie 50 s apart.
    for (const json& e : {
             tob_event("instance", 0,
                       {{"inInstance", true}, {"encounter", "Theatre of Blood"}, {"regionId", 12613}, {"tick", 100}}),
             tob_event("npc_kill", 90'000, {{"name", "The Maiden of Sugadinti"}, {"tick", 250}}),
             tob_event("region", 100'000, {{"encounter", "Theatre of Blood"}, {"regionId", 13125}, {"tick", 267}}),
             tob_event("npc_kill", 150'000, {{"name", "Pestilent Bloat"}, {"tick", 350}}),
             tob_event("instance", 160'000, {{"inInstance", false}}),
             tob_event("boss_kc", 170'000, {{"boss", "Theatre of Blood"}, {"kc", 41}}),
         }) {
        journal.append_event(e, T);
    }
}

TEST_F(HistoryRoutes, TheSplitsOfATheatreOfBloodRunInTheBuffer) {
    journal_tob_run(*journal);
    history::Kill earlier = kill("theatreofblood", T - 5'000'000);
    // The string among the rooms is there to be skipped: one malformed entry must not spoil the
    // Maiden time beside it. That 87.5 becomes the best, and 90.0 - 87.5 gives the expected diff
    // of 2.5.
    earlier.splits = json{{"raidId", "theatreofblood@1"},
                          {"rooms", {{{"name", "Maiden"}, {"from", "entered"}, {"secs", 87.5}}, "not a room"}}};
    add({earlier});
    // The range reaches past the kc at T + 170 s. The raid itself ends when the instance is left
    // at T + 160 s, which is the endTs expected below.
    auto reply = get(fmt::format("/api/pvm/splits?from={}&to={}", T, T + 200'000));
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Maiden from the entry to its kill (250 - 100 ticks), Bloat from the corridor's region change to its
    // kill (350 - 267 ticks), the earlier raid's Maiden as its best; the kc after leaving completes the raid.
    EXPECT_EQ(reply.body,
              R"({"raids":[{"id":"theatreofblood@1714566896000","raid":"Theatre of Blood","title":"Theatre of Blood",)"
              R"("key":"theatreofblood","modeKnown":true,"startTs":1714566896000,"endTs":1714567056000,"left":true,)"
              R"("cut":false,"partial":false,"method":"regions","completed":true,"kc":41,"kcTs":1714567066000,)"
              R"("totalSecs":null,"totalFrom":null,"totalBest":null,"totalDiff":null,"rooms":[{"name":"Maiden",)"
              R"("kind":"boss","startTs":1714566896000,"endTs":1714566996000,)"
              R"("visits":[[1714566896000,1714566996000]],"fromTs":1714566896000,"toTs":1714566986000,"secs":90.0,)"
              R"("from":"entered","after":null,"to":"kill","complete":true,"boss":"The Maiden of Sugadinti",)"
              R"("best":{"secs":87.5,"ts":1714561896000,"raidId":"theatreofblood@1","keptId":null},)"
              R"("diff":2.5},{"name":"Bloat","kind":"boss","startTs":1714566996000,"endTs":1714567056000,)"
              R"("visits":[[1714566996000,1714567056000]],"fromTs":1714566996000,"toTs":1714567046000,"secs":49.8,)"
              R"("from":"entered","after":null,"to":"kill","complete":true,"boss":"Pestilent Bloat","best":null,)"
              R"("diff":null}]}],"watch":["maidenofsugadinti","pestilentbloat","nylocasvasilias","sotetseg","xarpus",)"
              R"("verzikvitur","tekton","tektonenraged","vasanistirio","vespula","abyssalportal","muttadile",)"
              R"("vanguard","icedemon","lizardmanshaman","skeletalmystic","guardian","deathlymage","deathlyranger",)"
              R"("greatolm","greatolmleftclaw","greatolmrightclaw","zebak","kephri","baba","akkha","tumekenswarden",)"
              R"("elidiniswarden"]})");
}

// Earlier runs from the kill history, each with its Maiden time, against the buffer's run (Maiden 90.0 s).
TEST_F(HistoryRoutes, TheMaidensBestIsTheFastestOtherRunOneOfEachRaidAndNotTheRunItself) {
    journal_tob_run(*journal);
    // The time of the kc event, when the buffer's run would itself have been recorded as a kill.
    // The 15 s and 25 s cases measure their distance from here.
    const std::int64_t run_time = T + 170'000;
    // Builds a recorded run with a single room, so a case can vary just its time, its raid id and
    // its Maiden seconds.
    auto run = [](std::int64_t ts, std::string raid_id, double maiden) {
        history::Kill k = kill("theatreofblood", ts);
        k.splits = json{{"raidId", std::move(raid_id)},
                        {"rooms", json::array({{{"name", "Maiden"}, {"from", "entered"}, {"secs", maiden}}})}};
        return k;
    };
    // Each case lists the recorded runs and the best expected from them. The diff is 90.0 less
    // that best: 80.0 gives 10.0. For the raid recorded twice the older 95.0 stands, giving -5.0,
    // although the later record says 80.0.
    const struct {
        const char* what;
        std::vector<history::Kill> earlier;
        json best_ts;  // null: no best
        json diff;
    } cases[] = {
        {"equal times go to the older run",
         {run(T - 5'000'000, "a", 87.5), run(T - 6'000'000, "b", 87.5)},
         T - 6'000'000,
         2.5},
        {"a run 15 s from this one is this one", {run(run_time + 15'000, "x", 80.0)}, nullptr, nullptr},
        {"a run 25 s away is another", {run(run_time + 25'000, "y", 80.0)}, run_time + 25'000, 10.0},
        {"a raid seen twice counts as first seen",
         {run(T - 5'000'000, "r", 95.0), run(T - 4'000'000, "r", 80.0)},
         T - 5'000'000,
         -5.0},
        {"another room's time is no Maiden best",
         {[&] {
             // Renames the only room, leaving a fast 50.0 that belongs to Bloat and must not be
             // taken for a Maiden time.
             auto k = run(T - 5'000'000, "z", 50.0);
             (*k.splits)["rooms"][0]["name"] = "Bloat";
             return k;
         }()},
         nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        // Empties the recorded kills so that no case sees the runs of the one before; the run in
        // the journal stays for all of them.
        parts.kill_history->with([](history::HistoryRecords& h) { h.kills.clear(); });
        add(c.earlier);
        const auto answer = get_json(fmt::format("/api/pvm/splits?from={}&to={}", T, T + 200'000));
        const auto& maiden = answer["raids"][0]["rooms"][0];
        ASSERT_EQ(maiden["name"], "Maiden") << c.what;
        // A missing best is turned into a JSON null before the comparison, because looking up "ts"
        // in a constant null value would throw.
        EXPECT_EQ(maiden["best"].is_null() ? json() : maiden["best"]["ts"], c.best_ts) << c.what << ": " << maiden;
        EXPECT_EQ(maiden["diff"], c.diff) << c.what;
    }
}

TEST_F(HistoryRoutes, SplitsRefusals) {
    auto none = get("/api/pvm/splits");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body, "Expected ?from=<ms>&to=<ms> (the replay's footage) or ?kept=<saved replay>");
    // Half a range is refused like none at all; from needs its to.
    EXPECT_EQ(get("/api/pvm/splits?from=1").status, 400);
    const fs::path kept = data.path() / "kept";
    fs::create_directories(kept / "17");
    // The replay is listed in the library but its file is not JSON, which has to give a different
    // message from an unknown id.
    testing::write_text(kept / "17" / "meta.json", "not json");
    // An imported replay goes into the library's other list. Asking for its splits by id 20 is
    // answered as if there were no such replay.
    kept::KeptSummary friends = saved_boss("20", "vorkath", T);
    friends.imported = true;
    parts.kept_library->replace(kept::KeptLibrary{kept, {saved_boss("17", "vorkath", T)}, {friends}});
    for (const std::string id : {"99", "20", "x"}) {
        auto reply = get("/api/pvm/splits?kept=" + id);
        EXPECT_EQ(reply.status, 404) << id;
        EXPECT_EQ(reply.body, "No such saved replay") << id;
    }
    // With kept and a range both given, kept decides: the answer is about the saved replay's file
    // and not about the buffer.
    auto unreadable = get("/api/pvm/splits?kept=17&from=1&to=2");
    EXPECT_EQ(unreadable.status, 404);
    EXPECT_EQ(unreadable.body, "This saved replay's events can't be read");
    // The same running server answers 200 once the file is readable, so the earlier failure is not
    // remembered.
    testing::write_text(kept / "17" / "meta.json", R"({"id":"17","events":[]})");
    auto repaired = get("/api/pvm/splits?kept=17");
    EXPECT_EQ(repaired.status, 200);
    // No events means no raids, but the watch list is still sent in full.
    EXPECT_TRUE(repaired.body.starts_with(R"({"raids":[],"watch":["maidenofsugadinti",)")) << repaired.body;
}

}  // namespace
}  // namespace tickreel::server
