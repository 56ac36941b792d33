// A clip's document built from a hand-written journal: the event window and its seeds, the sections'
// rules, the PvM block and the clip header.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "json/writer.h"
#include "replaydata/document.h"
#include "replaydata/pvm_block.h"
#include "replaydata/writer_bench.h"

namespace tickreel::replaydata {
namespace {

using nlohmann::json;

// Built times are offsets from the clip's start, so a test writes an event at S + 10 and expects
// 10 in the document.
constexpr std::int64_t S = 1'700'000'000'000;
constexpr double kSecs = 60;
// This must stay kSecs after S, as build() passes kSecs as the default length and the tests of the
// window's far edge count from E.
constexpr std::int64_t E = S + 60'000;

struct Journal : test::WriterBench {
    // The journal gets the wall clock as the time of the append, while the event keeps its own ts;
    // the tests place events by ts. Returning the journal lets calls chain.
    Journal& add(json event) {
        journal->append_event(std::move(event), state::now_ms());
        return *this;
    }
    // The start and length overwrite whatever the request holds, so a test sets the length through
    // secs and the other fields through request. The last argument is a fixed hour past E, not the
    // wall clock.
    Result<BuiltDocument> build(double secs = kSecs, ClipDataRequest request = {}) const {
        request.start_ms = S;
        request.duration_secs = secs;
        return build_document(parts, request, E + 3'600'000);
    }
    // A failed build is reported with its message but doesn't stop the test: the null value
    // returned here can still be indexed by key, so the checks after it fail instead of crashing.
    json document() const {
        auto built = build();
        EXPECT_TRUE(built) << (built ? "" : built.error().message);
        return built ? built->document : json();
    }
};

// The type and ts are written last, so they win over keys of the same name in more, which must be
// an object or null to be indexed by key.
json ev(const std::string& type, std::int64_t ts, json more = json::object()) {
    more["type"] = type;
    more["ts"] = ts;
    return more;
}

TEST(BuildDocument, AClipWithNothingInItHasEmptySectionsInByteOrder) {
    Journal j;
    auto built = j.build();
    ASSERT_TRUE(built);
    EXPECT_EQ(built->skipped, 0u);
    const std::string text = tickreel::json::dump(built->document);
    // The dumped text is compared because parsed objects are equal whatever order their keys were
    // written in. It also pins 60.0 with its decimal. The PvM block in the middle is checked by
    // value below.
    EXPECT_TRUE(text.starts_with(
        R"({"app":"1.7.1","clip":{"bossKey":null,"detail":"","duration":60.0,"fightSecs":null,"focus":null,)"
        R"("icon":null,"kc":null,"kind":"manual","stats":null,"title":"Clip"},"events":[],"pvm":{"attacks":)"))
        << text;
    EXPECT_TRUE(text.ends_with(R"(,"states":{"attacks":[],"damageTaken":[],"equipment":[],"inventory":[],)"
                               R"("prayers":[],"spec":[]},"ticks":[],"v":1})"))
        << text;
    const auto& pvm = built->document["pvm"];
    EXPECT_EQ(pvm["fights"], json::array());
    EXPECT_EQ(pvm["deaths"], json::array());
    EXPECT_EQ(pvm["attacks"]["attacks"], json::array());
    EXPECT_EQ(pvm["moments"]["fights"], json::array());
    EXPECT_EQ(pvm["splits"]["raids"], json::array());
    EXPECT_FALSE(built->document.contains("drawings"));
}

TEST(BuildDocument, TheClipsLengthIsAtMost3601Seconds) {
    Journal j;
    EXPECT_TRUE(j.build(3601));
    // A length of 3601 s still builds and 3601.001 s doesn't, though the message names 3600. Zero
    // gets the same message, and whole lengths are printed without decimals.
    for (const auto& [secs, text] : {std::pair{3601.001, "3601.001"}, {0.0, "0"}, {4000.0, "4000"}}) {
        auto refused = j.build(secs);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, fmt::format("it's {} s long; a share link takes at most 3600 s", text));
    }
    ClipDataRequest gone;
    // The length is valid here, so the refusal can come from the id alone.
    gone.kept_id = "17";
    EXPECT_EQ(j.build(kSecs, gone).error().message, "its saved replay isn't in the library any more");
}

TEST(BuildDocument, StateFromBeforeTheClipIsCarriedInAsSeeds) {
    Journal j;
    // The older rows test how far back each kind is carried. State rows give a seed from before
    // the clip, while plain events must lie from 5 minutes before the start to 3 minutes after the
    // end, with both edges included.
    j.add(ev("equipment", S - 5 * 3'600'000, {{"items", json::array()}}))
        .add(ev("prayers", S - 600'000, {{"active", json::array({"Piety"})}, {"overhead", nullptr}}))
        .add(ev("prayers", S - 360'000, {{"active", json::array({"Rigour"})}, {"overhead", nullptr}}))
        .add(ev("instance", S - 4 * 3'600'000, {{"inInstance", true}, {"encounter", "Old"}}))
        .add(ev("loot", S - 360'000, {{"name", "Dropped"}}))
        .add(ev("loot", S - 240'000, {{"name", "Kept"}}))
        .add(ev("bookmark", S - 300'000))
        .add(ev("bookmark", E + 180'000))
        .add(ev("bookmark", E + 180'001))
        .add(ev("spec", S + 10, {{"energy", 1000}}));
    auto doc = j.document();
    // The equipment is 5 hours old, but its seed is placed 3 hours before the start: -10800000
    // rather than -18000000.
    EXPECT_EQ(doc["states"]["equipment"], json::parse("[[-10800000,[]]]"));
    // Of the two prayer rows before the clip, the later one replaces the earlier, so Piety is
    // gone.
    EXPECT_EQ(doc["states"]["prayers"], json::parse(R"([[-360000,["Rigour"],null]])"));
    // Energy comes in tenths of a percent, so 1000 is written as 100.
    EXPECT_EQ(doc["states"]["spec"], json::parse("[[10,100]]"));
    json times = json::array();
    for (const auto& e : doc["events"]) times.push_back({e["type"], e["ts"]});
    // The loot at -360000 and the bookmark one millisecond past the far edge are gone, and so is
    // the instance event from 4 hours before.
    EXPECT_EQ(times, json::parse(R"([["bookmark",-300000],["loot",-240000],["bookmark",240000]])"));

    Journal recent;
    // An instance event 2 hours old is still carried in, far outside the window for plain events,
    // and its encounter names the clip when there is no kill.
    recent.add(ev("instance", S - 2 * 3'600'000, {{"inInstance", true}, {"encounter", "Vorkath"}}));
    auto seeded = recent.document();
    EXPECT_EQ(seeded["events"][0]["ts"], -7'200'000);
    EXPECT_EQ(seeded["clip"]["title"], "Vorkath");
}

TEST(BuildDocument, EventsKeepTheirTypesFieldsByTheirRules) {
    Journal j;
    // A field that breaks its rule is left out and its event stays: level 12000 and the text pb
    // go, while 5.0 becomes the whole number 5. Both events with long-a must share one short id.
    j.add(ev("npc_kill", S + 1, {{"name", "Vorkath"}, {"level", 12000}, {"npcId", 5.0}, {"killId", "long-a"}}))
        .add(ev("boss_kc", S + 2, {{"boss", "Vorkath"}, {"pb", "yes"}, {"killId", "long-a"}, {"source", "dink"}}))
        .add(ev("boss_kc", S + 3, {{"boss", "Zulrah"}, {"killId", "long-b"}, {"source", "manual"}}))
        .add(ev("boss_kc", S + 4, {{"boss", "Zulrah"}, {"killId", "long-c"}, {"deathTs", S - 10'800'000}}))
        .add(ev("boss_kc", S + 5, {{"boss", "Zulrah"}, {"deathTs", E + 600'000}}))
        .add(ev("boss_kc", S + 6, {{"boss", "Zulrah"}, {"deathTs", E + 600'001}}))
        .add(ev("not_a_type", S + 7))
        .add(json::array());
    auto built = j.build();
    ASSERT_TRUE(built);
    // Eight events go in, five come out and one is counted: the unknown type and the bare array
    // are dropped without a count.
    EXPECT_EQ(built->skipped, 1u) << "the event of an unknown source";
    const auto& events = built->document["events"];
    ASSERT_EQ(events.size(), 5u) << events;
    EXPECT_EQ(events[0], json::parse(R"({"killId":"k1","name":"Vorkath","npcId":5,"ts":1,"type":"npc_kill"})"));
    EXPECT_EQ(events[1], json::parse(R"({"boss":"Vorkath","killId":"k1","source":"dink","ts":2,"type":"boss_kc"})"));
    EXPECT_EQ(events[2]["killId"], "k3") << "the refused event numbered its id first";
    // A death time may lie from 3 hours before the start to 10 minutes after the end, so 660000 is
    // the last one kept. One millisecond more costs the event its deathTs, not its place.
    EXPECT_EQ(events[2]["deathTs"], -10'800'000);
    EXPECT_EQ(events[3]["deathTs"], 60'000 + 600'000);
    EXPECT_FALSE(events[4].contains("deathTs"));
}

TEST(BuildDocument, TickRowsAndStateRowsThatBreakARuleAreCounted) {
    Journal j;
    // Each refusal is counted at its own level. The tick row with 10001 hp and the hitsplat with a
    // space go whole; the item without qty and slots goes while its neighbour stays; slot 28 goes
    // while slot 3 stays. That makes four.
    j.add(ev("tick", S + 600, {{"tick", 1}, {"hp", 99}, {"maxHp", 99}, {"prayer", 1}, {"maxPrayer", 1}}))
        .add(ev("tick", S + 1200, {{"tick", 2}, {"hp", 10001}, {"maxHp", 99}, {"prayer", 1}, {"maxPrayer", 1}}))
        .add(ev("damage_taken", S + 5, {{"tick", 1}, {"amount", 5}, {"hitsplat", "damage_me"}}))
        .add(ev("damage_taken", S + 6, {{"tick", 1}, {"amount", 5}, {"hitsplat", "bad name"}}))
        .add(ev("inventory", S + 7,
                {{"items", json::parse(R"([{"id":1,"name":"x"},{"id":2,"qty":1,"slots":[28,3]}])")}}));
    auto built = j.build();
    ASSERT_TRUE(built);
    EXPECT_EQ(built->document["ticks"], json::parse("[[600,1,99,99,1,1]]"));
    EXPECT_EQ(built->document["states"]["damageTaken"], json::parse(R"([[5,1,5,"DAMAGE_ME"]])"));
    EXPECT_EQ(built->document["states"]["inventory"],
              json::parse(R"([[7,[{"id":2,"name":null,"qty":1,"slots":[3]}]]])"));
    EXPECT_EQ(built->skipped, 4u) << "a tick row, a hitsplat row, an item and a slot";
}

TEST(BuildDocument, AListPastItsCapFailsTheBuild) {
    Journal j;
    json active = json::array();
    // One name over the cap of 40. Unlike a broken row, which is dropped and counted, a list that
    // is too long refuses the whole document.
    for (int i = 0; i < 41; ++i) active.push_back("Prayer " + std::to_string(i));
    j.add(ev("prayers", S + 1, {{"active", active}, {"overhead", nullptr}}));
    auto refused = j.build();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "too many active prayers (41; at most 40)");
}

TEST(BuildDocument, AnOverFullFightPanelIsEmptiedAndTheRestIsKept) {
    Journal j;
    // At 50 ms apart the last kill falls at 50000, inside the 60 s clip, so all 1001 remain as
    // events while the fights made from them pass their cap.
    for (int i = 0; i < 1001; ++i)
        j.add(ev("npc_kill", S + 50 * i, {{"name", "Goblin"}, {"fightStartTick", 1}, {"tick", 2}}));
    auto built = j.build();
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->document["pvm"]["fights"], json::array());
    EXPECT_EQ(built->document["pvm"]["moments"], nullptr) << "1001 fights with moments are over that cap too";
    EXPECT_EQ(built->document["events"].size(), 1001u);
    // Fights and moments are counted once each as sections, not once for every fight in them.
    EXPECT_EQ(built->skipped, 2u);
}

TEST(ClipHeader, NearbyKillsOfOneBossMergeAndALaterOtherKillWins) {
    auto kc = [](std::int64_t ts, const char* boss, int count) {
        return ev("boss_kc", ts, {{"boss", boss}, {"kc", count}});
    };
    // Kills of one boss 15 s apart merge and keep the first count, 5; at 25 s apart they are two,
    // and the later gives 6. Another boss 10 s later doesn't merge and wins. A kill 2001 ms before
    // the start or 17 s after the end names nothing, so the title falls back to Clip.
    struct Case {
        std::vector<json> events;
        std::string title;
        json kc;
    } cases[] = {
        {{kc(S + 10'000, "Vorkath", 5), kc(S + 25'000, "Vorkath", 6)}, "Vorkath", 5},
        {{kc(S + 10'000, "Vorkath", 5), kc(S + 35'000, "Vorkath", 6)}, "Vorkath", 6},
        {{kc(S + 10'000, "Vorkath", 5), kc(S + 20'000, "Zulrah", 9)}, "Zulrah", 9},
        {{kc(S - 2'001, "Vorkath", 5)}, "Clip", nullptr},
        {{kc(E + 17'000, "Vorkath", 5)}, "Clip", nullptr},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh journal, or the kills of earlier cases would take part in its
        // merge.
        Journal j;
        for (const auto& e : c.events) j.add(e);
        auto doc = j.document();
        EXPECT_EQ(doc["clip"]["title"], c.title) << json(c.events);
        EXPECT_EQ(doc["clip"]["kc"], c.kc) << json(c.events);
    }
}

TEST(ClipHeader, ARequestWithAFocusIsManualWithItsTitle) {
    Journal j;
    j.add(ev("boss_kc", S + 10'000, {{"boss", "Vorkath"}, {"kc", 5}}));
    ClipDataRequest request;
    // The focus is given as an absolute time and comes out relative to the start, as 1000.
    request.focus = S + 1000;
    request.title = "My clip";
    auto built = j.build(kSecs, request);
    ASSERT_TRUE(built);
    const auto& clip = built->document["clip"];
    EXPECT_EQ(clip["kind"], "manual");
    EXPECT_EQ(clip["title"], "My clip");
    EXPECT_EQ(clip["focus"], 1000);
    // The kill in the clip still fills the count and the boss key, although the title and kind
    // don't come from it.
    EXPECT_EQ(clip["kc"], 5);
    EXPECT_EQ(clip["bossKey"], "vorkath");
}

TEST(KillsInClip, KillCountsOfOtherPluginsCountOnceNearTheirBoss) {
    auto kc = [](std::int64_t ts, const char* source) {
        return ev("boss_kc", ts, {{"boss", "Vorkath"}, {"source", source}});
    };
    // Reports from two sources 15 s apart are one kill, and 25 s apart they are two. One that
    // comes 19 s after the end is outside the clip.
    EXPECT_EQ(kills_in_clip(std::vector{kc(S + 1000, "combatlogger"), kc(S + 16'000, "screenshot")}, S, E).size(), 1u);
    EXPECT_EQ(kills_in_clip(std::vector{kc(S + 1000, "combatlogger"), kc(S + 26'000, "screenshot")}, S, E).size(), 2u);
    EXPECT_EQ(kills_in_clip(std::vector{kc(E + 19'000, "dink")}, S, E).size(), 0u);
}

}  // namespace
}  // namespace tickreel::replaydata
