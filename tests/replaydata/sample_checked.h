// A checked replay data record with a value in every member the clean copy writes, and that copy's text; the
// import's tests read the text back.
#pragma once

#include <string_view>

#include "replaydata/checked.h"

namespace tickreel::replaydata::sample {

// The record is built from fixed literals, and clean_copy_text below is the text expected for it,
// so a value changed here has to be changed there too. Optional members are partly filled and
// partly left empty, which lets the text show both forms.
inline CheckedReplayData checked_replay_data() {
    CheckedReplayData d;
    d.app = "1.7.1";
    // The values go in by position. The text shows how they come out: 12.0 becomes 12, -0.0
    // becomes 0 without its sign, the quotes in the title are escaped, and the empty detail is
    // written as null.
    d.clip = {12.0,
              "boss",
              "Vorkath \"kill\"",
              std::nullopt,
              "vorkath",
              "vorkath",
              12,
              -0.0,
              1500,
              FightStats{100, 10, 2, 30, 12, 5.5, 60, 1.5}};
    // An event's own values are written between its ts and its source, in the order given here.
    // The empty source of the second event leaves the key out altogether, unlike the clip's empty
    // detail, which becomes null. The explicit std::int64_t and std::string fix the type each
    // value is stored as.
    d.events = {
        {"npc_kill",
         1000,
         {{"npcId", std::int64_t{8061}},
          {"name", std::string("Vorkath")},
          {"stats", FightStats{100, 10, 2, 30, 12, 5.5, 60, 1.5}},
          {"killId", std::string("k1")}},
         "combatlogger"},
        {"boss_kc", 1200, {{"boss", std::string("Vorkath")}, {"duration", 90.0}, {"pb", true}}, std::nullopt},
    };
    // A tick row is written as a bare array of its six numbers, so their order is the only thing
    // that tells them apart.
    d.ticks = {{0, 100, 99, 99, 70, 70}};
    d.states.prayers = {{0, {"Piety", "Rigour"}, "Protect from Magic"}};
    // State rows are bare arrays too, but the items inside equipment and inventory rows are
    // objects with named keys.
    d.states.equipment = {{0, {{"weapon", 4151, std::nullopt}}}};
    d.states.spec = {{600, 50.0}};
    // Two kinds of empty slots are covered: std::nullopt leaves the "slots" key out, while an
    // empty vector is written as []. The missing name of item 2434 still gets its key, with null.
    d.states.inventory = {{0, {{385, "Shark", 3, std::nullopt}, {2434, std::nullopt, 1, std::vector<std::int64_t>{}}}}};
    d.states.attacks = {{600, 101, 426, std::nullopt}};
    d.states.damage_taken = {{1200, 102, 35, "POISON"}};

    // Just the attacks and the prayer stretches are given; from, settled and live stay unset and
    // come out as null. The attack's damage is a real 0 and must be written as 0, not null.
    d.pvm.attacks = AttackList{
        {{600, 101, "Vorkath", "magic", "Protect from Magic", "right", "hit", 102, 1200, 0, false}},
        {{0, 1200, "magic"}},
    };
    using pvm::moments::MomentKind;
    // Three moments, one of each kind used here, because the keys written depend on the kind: the
    // hit has no endTick in the text, while the close call has it as null. The amount 40 is the
    // sum of the hits 12 and 28.
    pvm::moments::Moment hit{
        .kind = MomentKind::hit, .tick = 103, .ts = 1100, .rank = 1, .amount = 40, .hits = {12, 28}};
    hit.hp = 50;
    hit.max_hp = 99;
    // The true isn't written as a boolean: it comes out as "basis":"attack" beside the names.
    hit.from = pvm::AttackerNames{{"Vorkath"}, true};
    hit.style = "ranged";
    hit.protection = "wrong";
    // Designated initializers must follow the order in which the members are declared, so a member
    // added inside these braces has to keep its place.
    pvm::moments::Moment close{.kind = MomentKind::close, .tick = 104, .ts = 1150, .rank = 2, .hp = 3, .max_hp = 99};
    close.low_tick = 105;
    close.low_ts = 1160;
    // The end fits the length set below: ticks 100 to 104 are 4 ticks, and 4 times 600 ms is 2400.
    // That is under the minGapTicks of 5 given with the answer, yet the gap is still in the text:
    // the rules are written out, not applied.
    pvm::moments::Moment gap{.kind = MomentKind::gap, .tick = 100, .ts = 0, .rank = 1, .end_tick = 104, .end_ts = 2400};
    gap.ticks = 4;
    gap.lost = 2;
    gap.speed = 5;
    gap.weapon = "Twisted bow";
    gap.last = true;
    // The std::nullopt between the fights and the rules is "live", which the text puts last, so
    // the order of keys differs from the order of members here.
    d.pvm.moments = pvm::moments::MomentsAnswer{
        {{"Vorkath", "k1", 1000, 103, 0, 100, 750, true, std::nullopt, {hit, close, gap}}},
        std::nullopt,
        {3, 10, 20, 5},
    };
    // The room is complete although its toTs and secs are empty, and its best time lies before
    // zero at -5000. Each visit is written as a pair, here [0,500].
    splits::RoomSplit room{"Maiden",
                           "boss",
                           0,
                           500,
                           {{0, 500}},
                           0,
                           std::nullopt,
                           std::nullopt,
                           "start",
                           std::nullopt,
                           std::nullopt,
                           true,
                           "The Maiden",
                           splits::SplitBest{95.0, -5000, "r0", std::nullopt},
                           std::nullopt};
    // A raid with a totalDiff but no totalBest: each is written as given, and neither is worked
    // out from the other. 120.5 keeps its fraction, while -2.0 becomes -2.
    d.pvm.splits = splits::SplitsPanel{
        {{"r1",
          "Theatre of Blood",
          "ToB",
          "tob",
          true,
          0,
          600,
          false,
          false,
          true,
          "regions",
          false,
          3,
          600,
          120.5,
          "game",
          std::nullopt,
          -2.0,
          {room}}},
        {"vorkath"},
    };
    // The kc, prayer switches and kept id are never set, so the text has null for them. The 3
    // ticks match the start at tick 100 and the end at 103.
    FightReport report;
    report.name = "Vorkath";
    report.kill_id = "k1";
    report.ts = 1000;
    report.tick = 103;
    report.start_tick = 100;
    report.start_ts = 0;
    report.ticks = 3;
    report.game_secs = 93.0;
    report.uptime = {3, 3, "weapon", 3.0, 100.0, 0, {{20997, "Twisted bow", 5, 5, false, 3, false}}};
    report.damage = FightDamage{100, 5, 10, 2, 30, 1.5};
    report.supplies = FightSupplies{1, 2, {{"Shark", 1, "food"}}};
    // One summary serves as both the personal best and the average, so the same object appears
    // twice in the text. Its empty last value gives "doses":null.
    FightSummary summary{93.0, 99.5, 750.0, 20.0, 4.0, 2.0, std::nullopt};
    // The personal best's time is -86400000, one day in milliseconds before zero, so a large
    // negative time is covered as well.
    d.pvm.fights = {{"Vorkath", {report, FightCompare{4, summary, -86400000, 7, summary}, std::nullopt}}};
    // Members not set here, such as from, protection and prayers, come out as null. The 0 in
    // before and hp is a value and stays 0. The false in consumed is written as "kind":"food".
    pvm::RecapRow row;
    row.tick = 104;
    row.ts = 1300;
    row.before = 0;
    row.hits = {{35, "POISON", "Poison"}};
    row.style = "magic";
    row.hp = 0;
    row.max_hp = 99;
    row.attacks = {{"Vorkath", "magic"}};
    row.consumed = {{"Shark", 1, false}};
    // The false after the tick and time becomes "basis":"nearest" in the text.
    d.pvm.deaths = {{1300, {104, 1300, false, {row}}}};
    return d;
}

// The compiler joins these raw strings with nothing between them, so a comma at a break has to
// stand inside one of the pieces. In a raw string the backslashes around the title's quotes are
// real characters of the JSON.
inline constexpr std::string_view clean_copy_text =
    R"({"v":1,"app":"1.7.1","clip":{"duration":12,"kind":"boss","title":"Vorkath \"kill\"","detail":null,)"
    R"("icon":"vorkath","bossKey":"vorkath","kc":12,"fightSecs":0,"focus":1500,"stats":{"damage":100,"hits":10,)"
    R"("misses":2,"maxHit":30,"attacks":12,"damageTaken":5.5,"secs":60,"dps":1.5}},)"
    R"("events":[{"type":"npc_kill","ts":1000,"npcId":8061,"name":"Vorkath","stats":{"damage":100,"hits":10,)"
    R"("misses":2,"maxHit":30,"attacks":12,"damageTaken":5.5,"secs":60,"dps":1.5},"killId":"k1",)"
    R"("source":"combatlogger"},{"type":"boss_kc","ts":1200,"boss":"Vorkath","duration":90,"pb":true}],)"
    R"("ticks":[[0,100,99,99,70,70]],)"
    R"("states":{"prayers":[[0,["Piety","Rigour"],"Protect from Magic"]],)"
    R"("equipment":[[0,[{"slot":"weapon","id":4151,"name":null}]]],"spec":[[600,50]],)"
    R"("inventory":[[0,[{"id":385,"name":"Shark","qty":3},{"id":2434,"name":null,"qty":1,"slots":[]}]]],)"
    R"("attacks":[[600,101,426,null]],"damageTaken":[[1200,102,35,"POISON"]]},)"
    R"("pvm":{"attacks":{"from":null,"attacks":[{"ts":600,"tick":101,"name":"Vorkath","style":"magic",)"
    R"("prayer":"Protect from Magic","verdict":"right","basis":"hit","hitTick":102,"hitTs":1200,"damage":0,)"
    R"("live":false}],"prayers":[{"from":0,"to":1200,"style":"magic"}],"settled":null,"live":null},)"
    R"("moments":{"fights":[{"name":"Vorkath","killId":"k1","ts":1000,"tick":103,"startTs":0,"startTick":100,)"
    R"("maxHp":750,"gapsKnown":true,"gapsMissing":null,"moments":[{"kind":"hit","tick":103,"ts":1100,"rank":1,)"
    R"("amount":40,"hits":[12,28],"hp":50,"maxHp":99,"from":{"basis":"attack","names":["Vorkath"]},)"
    R"("style":"ranged","protection":"wrong","live":false},{"kind":"close","tick":104,"ts":1150,"rank":2,)"
    R"("endTick":null,"endTs":null,"hp":3,"maxHp":99,"lowTick":105,"lowTs":1160},{"kind":"gap","tick":100,)"
    R"("ts":0,"rank":1,"endTick":104,"endTs":2400,"ticks":4,"lost":2,"speed":5,"weapon":"Twisted bow",)"
    R"("spells":false,"last":true}]}],"rules":{"perKind":3,"bigHitPercent":10,"closeCallPercent":20,)"
    R"("minGapTicks":5},"live":null},)"
    R"("splits":{"raids":[{"id":"r1","raid":"Theatre of Blood","title":"ToB","key":"tob","modeKnown":true,)"
    R"("startTs":0,"endTs":600,"left":false,"cut":false,"partial":true,"method":"regions","completed":false,)"
    R"("kc":3,"kcTs":600,"totalSecs":120.5,"totalFrom":"game","totalBest":null,"totalDiff":-2,)"
    R"("rooms":[{"name":"Maiden","kind":"boss","startTs":0,"endTs":500,"visits":[[0,500]],"fromTs":0,)"
    R"("toTs":null,"secs":null,"from":"start","after":null,"to":null,"complete":true,"boss":"The Maiden",)"
    R"("best":{"secs":95,"ts":-5000,"raidId":"r0","keptId":null},"diff":null}]}],"watch":["vorkath"]},)"
    R"("fights":[{"boss":"Vorkath","reply":{"report":{"name":"Vorkath","killId":"k1","ts":1000,"tick":103,)"
    R"("startTick":100,"startTs":0,"kc":null,"ticks":3,"gameSecs":93,"uptime":{"attacks":3,"ticks":3,)"
    R"("basis":"weapon","possible":3,"percent":100,"ticksLost":0,"weapons":[{"id":20997,"name":"Twisted bow",)"
    R"("listed":5,"speed":5,"rapid":false,"attacks":3,"spells":false}]},"damage":{"dealt":100,"taken":5,)"
    R"("hits":10,"misses":2,"maxHit":30,"dps":1.5},"prayerSwitches":null,"supplies":{"food":1,"doses":2,)"
    R"("items":[{"name":"Shark","qty":1,"kind":"food"}]},"keptId":null},"compare":{"earlier":4,)"
    R"("pb":{"fightSecs":93,"uptime":99.5,"dealt":750,"taken":20,"prayerSwitches":4,"food":2,"doses":null},)"
    R"("pbTs":-86400000,"pbKc":7,"pbKeptId":null,"average":{"fightSecs":93,"uptime":99.5,"dealt":750,)"
    R"("taken":20,"prayerSwitches":4,"food":2,"doses":null}},"boss":null}}],)"
    R"("deaths":[{"ts":1300,"recap":{"death":{"tick":104,"ts":1300,"basis":"nearest"},"rows":[{"tick":104,)"
    R"("ts":1300,"before":0,"hits":[{"amount":35,"hitsplat":"POISON","overTime":"Poison"}],"from":null,)"
    R"("style":"magic","protection":null,"hp":0,"maxHp":99,"prayers":null,"overhead":null,)"
    R"("attacks":[{"name":"Vorkath","style":"magic"}],"consumed":[{"name":"Shark","qty":1,"kind":"food"}]}]}}]},)"
    R"("tickEdges":null})";

}  // namespace tickreel::replaydata::sample
