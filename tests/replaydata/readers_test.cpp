/*
 * Feeds small JSON texts to the readers and compares what they store, written back as JSON, with
 * an exact text. A reading ends in a stored value, a refusal or an error, and the context counts
 * what was left out on the way. In the cases here a bad list entry is left out and counted, while
 * a bad optional member becomes null or a default uncounted. Entries inside something that is
 * itself refused are still counted.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/writer.h"
#include "replaydata/attacks.h"
#include "replaydata/deaths.h"
#include "replaydata/drawings.h"
#include "replaydata/fights.h"
#include "replaydata/header.h"
#include "replaydata/moments.h"
#include "replaydata/splits.h"
#include "replaydata/states.h"

namespace tickreel::replaydata {
namespace {

// A clip starting at 0 ms and lasting 60 s: times from -10,800,000 to 660,000 pass.
ReadContext clip_context() { return ReadContext::for_clip(0, 60); }

// Folds the three outcomes into one string, so a table can expect any of them: the error's
// message, the word refused for an empty result, or the stored JSON.
std::string read_shown(const ReadResult& r) {
    if (!r) return r.error().message;
    return *r ? json::dump(**r) : "refused";
}
std::string read_shown(const Result<Value>& r) { return r ? json::dump(*r) : r.error().message; }

// One reading of a JSON text and what it gives: the stored text and the skipped count.
struct Case {
    std::string input;
    std::string stored;
    // A case that leaves this out still claims something: that nothing was skipped.
    std::uint64_t skipped = 0;
};

// Each case gets a fresh context, so counts and renumbered ids don't carry over. The input is
// printed on a mismatch, as the cases share one place in the code.
void check(const std::function<std::string(ReadContext&, const Value&)>& read, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        auto ctx = clip_context();
        EXPECT_EQ(read(ctx, Value::parse(c.input)), c.stored) << c.input;
        EXPECT_EQ(ctx.skipped, c.skipped) << c.input;
    }
}

TEST(ClipHeaderReader, ReplacesBadValuesByDefaults) {
    // Focus comes in on the clock of s and is stored relative to it. So -9800000 becomes
    // -10800000, the earliest taken, and 1660000 becomes 660000, the latest, while -9800001 gives
    // null. Halves round up: 1001000.5 is stored as 1001.
    const std::int64_t s = 1'000'000;
    const std::int64_t e = 660'000;
    auto header = [&](const std::string& input) {
        return json::dump(read_clip_header(s, e, Value::parse(input), 30.0));
    };
    // Input that isn't an object gives a whole header of defaults, with the duration taken from
    // the argument.
    EXPECT_EQ(header("5"), R"({"bossKey":null,"detail":"","duration":30.0,"fightSecs":null,"focus":null,)"
                           R"("icon":null,"kc":null,"kind":"manual","stats":null,"title":"Clip"})");
    // Each input sets one key and only that key is compared. Text over its cap falls back to the
    // default and isn't cut: a detail of 300 letters stays, 301 give an empty one. A tab becomes
    // U+FFFD, and that literal is split because the b after it would be read as part of the hex
    // escape. The first stats object lacks dps, so the whole of it becomes null.
    struct Field {
        std::string input, key, stored;
    } fields[] = {
        {R"({"kind":"Boss"})", "kind", "\"manual\""},
        {R"({"kind":"death"})", "kind", "\"death\""},
        {R"({"title":")" + std::string(201, 'a') + "\"}", "title", "\"Clip\""},
        {R"({"title":"C:/x"})", "title", "\"Clip\""},
        {R"({"title":"a\tb"})", "title",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {R"({"detail":")" + std::string(300, 'd') + "\"}", "detail", "\"" + std::string(300, 'd') + "\""},
        {R"({"detail":")" + std::string(301, 'd') + "\"}", "detail", "\"\""},
        {R"({"icon":"vorkath"})", "icon", "\"vorkath\""},
        {R"({"icon":"Vorkath"})", "icon", "null"},
        {R"({"bossKey":"cox-cm"})", "bossKey", "null"},
        {R"({"kc":3.0})", "kc", "3"},
        {R"({"kc":3.5})", "kc", "null"},
        {R"({"kc":1000000001})", "kc", "null"},
        {R"({"fightSecs":604800})", "fightSecs", "604800"},
        {R"({"fightSecs":604800.5})", "fightSecs", "null"},
        {R"({"fightSecs":12.5})", "fightSecs", "12.5"},
        {R"({"focus":-9800000})", "focus", "-10800000"},
        {R"({"focus":1660000})", "focus", "660000"},
        {R"({"focus":1001000.4})", "focus", "1000"},
        {R"({"focus":1001000.5})", "focus", "1001"},
        {R"({"focus":-9800001})", "focus", "null"},
        {R"({"stats":{"damage":1,"hits":1,"misses":1,"maxHit":1,"attacks":1,"damageTaken":1,"secs":1}})", "stats",
         "null"},
        {R"({"stats":{"damage":12.5,"hits":1,"misses":0,"maxHit":1,"attacks":2,"damageTaken":0,"secs":3,"dps":4.0}})",
         "stats", R"({"attacks":2,"damage":12.5,"damageTaken":0,"dps":4.0,"hits":1,"maxHit":1,"misses":0,"secs":3})"},
    };
    for (const auto& f : fields)
        EXPECT_EQ(json::dump(read_clip_header(s, e, Value::parse(f.input), 30.0)[f.key]), f.stored) << f.input;
}

TEST(StateListReader, LeavesOutAndCountsRowsAndSortsByMoment) {
    // Looks the track up by key, so the row length and row reader are the ones the table pairs
    // with it. A misspelt key gives a text that no case expects.
    auto track = [](std::string_view key) {
        return [key](ReadContext& ctx, const Value& states) {
            for (const auto& t : state_tracks)
                if (t.key == key) return read_shown(read_state_list(ctx, states, key, t.row_length, t.read_row));
            return std::string("no track");
        };
    };
    // Input that isn't an object, or lacks the key, gives an empty list and no count. Of the six
    // rows three go: one has three cells, one is 1 ms past 660000, and one holds 101. The two rows
    // at 500 keep their input order, so the sort must be stable.
    check(track("spec"),
          {
              {R"(5)", "[]"},
              {R"({"prayers":[]})", "[]"},
              {R"({"spec":[[500,1],[100,2.5],[500,3],[0,50,1],[660001,1],[0,101]]})", "[[100,2.5],[500,1],[500,3]]", 3},
          });
    // The count of 2 is the row without a prayer list and the empty name. The overhead that isn't
    // recognised only becomes null, and its row stays.
    check(track("prayers"),
          {
              {R"({"prayers":[[0,["Piety"],"protect from melee"],[0,null,null],[0,["","Piety"],"Smite"]]})",
               R"([[0,["Piety"],null],[0,["Piety"],"Smite"]])", 2},
          });
    // Slot names are matched by case, so Head is left out and counted, as is the bare 3.
    check(track("equipment"), {
                                  {R"({"equipment":[[0,[{"slot":"Head","id":4151},{"slot":"weapon","id":4151},3]]]})",
                                   R"([[0,[{"id":4151,"name":null,"slot":"weapon"}]]])", 2},
                              });
    // Slots run from 0 to 27, so 28 is dropped from its item and counted while the item stays. A
    // quantity of 2147483648, one past the largest signed 32-bit number, drops the item. Without a
    // usable slots list the key is absent from the stored item, not null.
    check(track("inventory"),
          {
              {R"({"inventory":[[0,[{"id":1,"qty":2,"slots":[0,27,28]},{"id":2,"qty":1,"slots":null},)"
               R"({"id":3,"qty":1},{"id":4,"qty":2147483648}]]]})",
               R"([[0,[{"id":1,"name":null,"qty":2,"slots":[0,27]},{"id":2,"name":null,"qty":1},)"
               R"({"id":3,"name":null,"qty":1}]]])",
               2},
          });
    // -1 is the lowest value taken in the third cell; -2 costs the whole row. An empty name is
    // stored as null.
    check(track("attacks"), {
                                {R"({"attacks":[[0,100,-1,""],[0,100,-2,"x"]]})", R"([[0,100,-1,null]])", 1},
                            });
    // The known type is stored in capitals, while an unknown one leaves out its row.
    check(track("damageTaken"),
          {
              {R"({"damageTaken":[[0,100,35,"poison"],[0,100,35,"poison 2"]]})", R"([[0,100,35,"POISON"]])", 1},
          });
}

// A drawing's JSON form as the drawings service writes it.
Value drawing(std::string id, double ts, double dur, std::string tool = "pen",
              Value points = Value::array({Value::array({0.5, 0.5})})) {
    // The author is there to be dropped: it appears in none of the stored texts below. Times go in
    // as doubles and come out as whole numbers.
    return {{"id", id},       {"ts", ts},   {"dur", dur},       {"tool", tool},
            {"color", "red"}, {"width", 2}, {"points", points}, {"author", "me"}};
}

TEST(DrawingsReader, ChecksEachDrawingAndSortsThemByTime) {
    // The second argument is a number of drawings already left out, which the reader adds to the
    // context's count.
    auto read = [](std::vector<Value> clipped, std::uint64_t left_out = 0) {
        auto ctx = clip_context();
        auto stored = read_drawings(ctx, clipped, left_out);
        return read_shown(stored) + " skipped " + std::to_string(ctx.skipped);
    };
    // Drawings a and c share a time and stay in input order behind the earlier b.
    EXPECT_EQ(read({drawing("a", 900, 500), drawing("b", 100, 500), drawing("c", 900, 100)}),
              R"([{"color":"red","dur":500,"id":"b","points":[[0.5,0.5]],"tool":"pen","ts":100,"width":2},)"
              R"({"color":"red","dur":500,"id":"a","points":[[0.5,0.5]],"tool":"pen","ts":900,"width":2},)"
              R"({"color":"red","dur":100,"id":"c","points":[[0.5,0.5]],"tool":"pen","ts":900,"width":2}] skipped 0)");
    EXPECT_EQ(read({drawing("a", 0, 500)}, 10), R"([{"color":"red","dur":500,"id":"a","points":[[0.5,0.5]],)"
                                                R"("tool":"pen","ts":0,"width":2}] skipped 10)");
    Value red_caps = drawing("a", 0, 500);
    red_caps["color"] = "Red";
    // Two drawings may not share an id, so one of them is left out and counted.
    EXPECT_EQ(read({drawing("a", 0, 500), drawing("a", 5, 500)}).substr(0, 30), R"([{"color":"red","dur":500,"id")");
    EXPECT_NE(read({drawing("a", 0, 500), drawing("a", 5, 500)}).find("skipped 1"), std::string::npos);
    // A drawing refused for its colour doesn't use up its id: the later one with the same id, at
    // 5, is stored.
    EXPECT_NE(read({red_caps, drawing("a", 5, 500)}).find(R"("ts":5,"width":2}] skipped 1)"), std::string::npos);

    auto points_of = [](std::size_t n) { return Value(Value::array_t(n, Value::array({0, 1}))); };
    // A pen takes 1 to 128 points, while a circle passes with 2 and an arrow fails with 3.
    // Coordinates are stored to four decimals, so 0.123456 becomes 0.1235. The limit of 1 is
    // tested before rounding: 1.00001 would round to 1, yet its drawing is left out.
    struct PointCase {
        std::string tool;
        Value points;
        std::string stored;  // the stored points, or "left out"
    } cases[] = {
        {"pen", points_of(128), "kept"},
        {"pen", points_of(129), "left out"},
        {"pen", Value::array(), "left out"},
        {"arrow", points_of(3), "left out"},
        {"circle", points_of(2), "kept"},
        {"pen", Value::array({Value::array({0.123456, 1})}), "[[0.1235,1]]"},
        {"pen", Value::array({Value::array({1.0, 0.0})}), "[[1,0]]"},
        {"pen", Value::array({Value::array({1.00001, 0})}), "left out"},
        {"pen", Value::array({Value::array({0.5, 0.5, 0.5})}), "left out"},
    };
    for (const auto& c : cases) {
        auto ctx = clip_context();
        auto stored = read_drawings(ctx, std::vector<Value>{drawing("p", 0, 500, c.tool, c.points)}, 0);
        ASSERT_TRUE(stored);
        std::string got = stored->empty() ? "left out" : json::dump((*stored)[0]["points"]);
        if (c.stored == "kept") {
            EXPECT_NE(got, "left out") << c.points;
        } else {
            EXPECT_EQ(got, c.stored) << c.points;
        }
    }
    // Each value alone is enough to leave the drawing out. The time 60001 is 1 ms past the clip's
    // end, so drawings don't get the margin that state rows have.
    for (auto [key, value] : {std::pair<std::string, Value>{"width", 4}, {"width", 2.5}, {"dur", 99}, {"ts", 60'001}}) {
        Value d = drawing("a", 0, 500);
        d[key] = value;
        EXPECT_EQ(read({d}), "[] skipped 1") << key << value;
    }
}

TEST(DeathRecapsReader, KeepsEntriesInInputOrder) {
    const std::string row = R"({"tick":1,"ts":0,"before":0,"hits":[],"attacks":[],"consumed":[]})";
    auto recap = [](std::string rows, std::string basis = "nearest", std::string ts = "0") {
        return R"({"ts":)" + ts + R"(,"recap":{"death":{"tick":1,"ts":0,"basis":")" + basis + R"("},"rows":[)" + rows +
               "]}}";
    };
    // The entry at 500 stays ahead of the one at 100, as recaps aren't sorted. In the last case
    // the empty row counts once and the entry, refused for the capital in its basis, counts once
    // more.
    check([](ReadContext& ctx, const Value& v) { return read_shown(read_death_recaps(ctx, v)); },
          {
              {"null", "[]"},
              {"[" + recap(row, "nearest", "500") + "," + recap(row, "nearest", "100") + "]",
               R"([{"recap":{"death":{"basis":"nearest","tick":1,"ts":0},"rows":[{"attacks":[],"before":0,)"
               R"("consumed":[],"from":null,"hits":[],"hp":null,"maxHp":null,"overhead":null,"prayers":null,)"
               R"("protection":null,"style":null,"tick":1,"ts":0}]},"ts":500},{"recap":{"death":{"basis":"nearest",)"
               R"("tick":1,"ts":0},"rows":[{"attacks":[],"before":0,"consumed":[],"from":null,"hits":[],"hp":null,)"
               R"("maxHp":null,"overhead":null,"prayers":null,"protection":null,"style":null,"tick":1,"ts":0}]},)"
               R"("ts":100}])"},
              {"[" + recap(row + ",{}", "Nearest") + "]", "[]", 2},
          });
    // A before of 1001 or a missing consumed list refuses the row. In the third case the negative
    // hit, the nameless attack and the empty prayer are counted, while the bad hp, style and
    // overTime only become null.
    check([](ReadContext& ctx, const Value& v) { return read_shown(read_recap_rows(ctx, v)); },
          {
              {R"({"tick":1,"ts":0,"before":1001,"hits":[],"attacks":[],"consumed":[]})", "refused"},
              {R"({"tick":1,"ts":0,"before":0,"hits":[],"attacks":[]})", "refused"},
              {R"({"tick":1,"ts":0,"before":0,"hits":[{"amount":12,"hitsplat":"poison","overTime":"poison"},)"
               R"({"amount":-1,"hitsplat":"x"}],"attacks":[{"name":"Vorkath","style":"fire"},{"name":""}],)"
               R"("consumed":[],"hp":10001,"prayers":["Piety",""]})",
               R"({"attacks":[{"name":"Vorkath","style":null}],"before":0,"consumed":[],"from":null,)"
               R"("hits":[{"amount":12,"hitsplat":"POISON","overTime":null}],"hp":null,"maxHp":null,)"
               R"("overhead":null,"prayers":["Piety"],"protection":null,"style":null,"tick":1,"ts":0})",
               3},
          });
}

TEST(AttacksReader, SortsRowsAndBandsAndNullsItsOwnMembers) {
    // The four counted are the attack past 660000, the one with a tick of 1.5, the bare 4, and the
    // band that ends before it starts; a band may end where it starts. Equal times keep input
    // order, a before c. Without a list of prayers the panel is refused, but its bad attack has
    // already been counted.
    check([](ReadContext& ctx, const Value& v) { return read_shown(read_attacks(ctx, v)); },
          {
              {R"({"attacks":[{"ts":500,"tick":1,"name":"a","style":"Melee"},{"ts":100,"tick":2,"name":"b"},)"
               R"({"ts":500,"tick":3,"name":"c"},{"ts":660001,"tick":1,"name":"d"},{"ts":0,"tick":1.5,"name":"e"},4],)"
               R"("prayers":[{"from":5,"to":5,"style":"magic"},{"from":5,"to":4,"style":"magic"}],)"
               R"("from":1,"settled":true,"live":[1]})",
               R"({"attacks":[{"basis":null,"damage":null,"hitTick":null,"hitTs":null,"live":false,"name":"b",)"
               R"("prayer":null,"style":null,"tick":2,"ts":100,"verdict":null},{"basis":null,"damage":null,)"
               R"("hitTick":null,"hitTs":null,"live":false,"name":"a","prayer":null,"style":null,"tick":1,"ts":500,)"
               R"("verdict":null},{"basis":null,"damage":null,"hitTick":null,"hitTs":null,"live":false,"name":"c",)"
               R"("prayer":null,"style":null,"tick":3,"ts":500,"verdict":null}],"from":null,"live":null,)"
               R"("prayers":[{"from":5,"style":"magic","to":5}],"settled":null})",
               4},
              {R"({"attacks":[3],"prayers":null})", "refused", 1},
          });
    // Here a bad value is stored as null and not refused. The empty name is counted even when the
    // basis then spoils the result.
    check([](ReadContext& ctx, const Value& v) { return read_shown(read_attacker_names(ctx, v)); },
          {
              {R"({"basis":"attack","names":["a",""]})", R"({"basis":"attack","names":["a"]})", 1},
              {R"({"basis":"Attack","names":["a",""]})", "null", 1},
              {R"("x")", "null"},
          });
}

TEST(MomentsReader, KeepsEachKindWithItsOwnKeys) {
    const std::string rules = R"("rules":{"perKind":3,"bigHitPercent":10,"closeCallPercent":20,"minGapTicks":5})";
    // The extra text goes last so that it can repeat a key: the parser keeps the later value,
    // which is how gapsKnown becomes 1 below.
    auto fight = [](std::string extra) {
        return R"({"name":"Zulrah","ts":0,"tick":1,"startTs":0,"startTick":0,"gapsKnown":true,"killId":"x")" + extra +
               "}";
    };
    // Bad optional members become null and the kill id is replaced by k1. A fight without moments,
    // or with a number for gapsKnown, is left out, and the panel stands with an empty list. Bad
    // rules refuse the whole panel, after the unknown kind of moment has been counted.
    check(
        [](ReadContext& ctx, const Value& v) { return read_shown(read_moment_fights(ctx, v)); },
        {
            {R"({"fights":[)" + fight(R"(,"moments":[],"maxHp":10001,"gapsMissing":"weapon")") + "]," + rules +
                 R"(,"live":5})",
             R"({"fights":[{"gapsKnown":true,"gapsMissing":null,"killId":"k1","maxHp":null,"moments":[],)"
             R"("name":"Zulrah","startTick":0,"startTs":0,"tick":1,"ts":0}],"live":null,)"
             R"("rules":{"bigHitPercent":10,"closeCallPercent":20,"minGapTicks":5,"perKind":3}})"},
            {R"({"fights":[)" + fight("") + "," + fight(R"(,"gapsKnown":1,"moments":[])") + "]," + rules + "}",
             R"({"fights":[],"live":null,"rules":{"bigHitPercent":10,"closeCallPercent":20,"minGapTicks":5,)"
             R"("perKind":3}})",
             2},
            {R"({"fights":[)" + fight(R"(,"moments":[{"kind":"Hit"}])") + R"(],"rules":{"perKind":0}})", "refused", 1},
        });
    // Each kind has its own required keys: a close call needs lowTs, a gap needs a true or false
    // last, and a hit needs its hits. A missing endTick is stored as null. In the kept hit, -3 is
    // dropped from the list and counted, and live comes out false although the input says true.
    check([](ReadContext& ctx, const Value& v) { return read_shown(read_moments(ctx, v)); },
          {
              {R"({"kind":"close","tick":1,"ts":0,"rank":1,"hp":1,"maxHp":99,"lowTick":2,"lowTs":600})",
               R"({"endTick":null,"endTs":null,"hp":1,"kind":"close","lowTick":2,"lowTs":600,"maxHp":99,"rank":1,)"
               R"("tick":1,"ts":0})"},
              {R"({"kind":"close","tick":1,"ts":0,"rank":1,"hp":1,"maxHp":99,"lowTick":2})", "refused"},
              {R"({"kind":"gap","tick":1,"ts":0,"rank":1,"endTick":3,"endTs":1200,"ticks":2,"lost":1,"speed":4,)"
               R"("spells":false,"last":null})",
               "refused"},
              {R"({"kind":"gap","tick":1,"ts":0,"rank":1,"endTick":3,"endTs":1200,"ticks":2,"lost":1,"speed":4,)"
               R"("spells":false,"last":true,"weapon":""})",
               R"({"endTick":3,"endTs":1200,"kind":"gap","last":true,"lost":1,"rank":1,"speed":4,"spells":false,)"
               R"("tick":1,"ticks":2,"ts":0,"weapon":null})"},
              {R"({"kind":"hit","tick":1,"ts":0,"rank":1,"amount":40,"hits":[12,-3,40],"from":"x","live":true})",
               R"({"amount":40,"from":null,"hits":[12,40],"hp":null,"kind":"hit","live":false,"maxHp":null,)"
               R"("protection":null,"rank":1,"style":null,"tick":1,"ts":0})",
               1},
              {R"({"kind":"hit","tick":1,"ts":0,"rank":1,"amount":40})", "refused"},
              {R"({"kind":"hit","tick":1,"ts":0,"rank":0,"hits":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]})",
               "refused"},
          });
}

TEST(SplitsReader, ReplacesRaidIdsByShortIds) {
    // The visit [5] is too short and is counted once per raid read. [20,10] stays, since the order
    // of its ends isn't checked.
    const std::string room = R"({"name":"Maiden","kind":"boss","startTs":0,"endTs":10,"fromTs":0,"from":"start",)"
                             R"("complete":true,"visits":[[0,10],[5],[20,10]]})";
    auto raid = [&](std::string id, std::string extra = "") {
        return R"({"id":)" + id +
               R"(,"raid":"ToB","title":"Theatre","key":"tob","modeKnown":true,"startTs":0,)"
               R"("endTs":10,"left":false,"cut":false,"partial":false,"method":"regions","completed":true,)"
               R"("rooms":[)" +
               room + "]" + extra + "}";
    };
    auto read = [](ReadContext& ctx, const Value& v) {
        // The ids must be numbered first, because the reader takes its short ids from what this
        // leaves in the context.
        number_raids(ctx, &v);
        return read_shown(read_raids(ctx, v));
    };
    auto ctx = clip_context();
    // A and B become r1 and r2, and the raid whose id is a number is refused. Of the watched names
    // only verzik stays; a capital, a hyphen and an empty text are each left out.
    Value panel = Value::parse(R"({"raids":[)" + raid(R"("A")") + "," + raid(R"("B")") + "," + raid(R"("A")") + "," +
                               raid("5") + R"(],"watch":["verzik","Verzik","a-b",""]})");
    std::string stored = read(ctx, panel);
    EXPECT_NE(stored.find(R"("id":"r1")"), std::string::npos);
    EXPECT_NE(stored.find(R"("id":"r2")"), std::string::npos);
    EXPECT_NE(stored.find(R"("visits":[[0,10],[20,10]])"), std::string::npos);
    EXPECT_NE(stored.find(R"("watch":["verzik"])"), std::string::npos);
    // The refused raid's rooms are read too: four short visits, three watched entries, one raid.
    EXPECT_EQ(ctx.skipped, 4u + 3u + 1u);

    const double day = 86'400'000;
    auto best = [](double ts, std::string raid_id) {
        // The cast writes the time as plain digits; a double's text would carry decimals.
        return R"(,"kc":1.5,"totalBest":{"secs":95.4,"ts":)" + std::to_string(std::int64_t(ts)) + R"(,"raidId":")" +
               raid_id + R"(","keptId":"123"})";
    };
    // The stored panel of one raid whose total best is `total_best`.
    auto stored_panel = [](std::string total_best) {
        return R"({"raids":[{"completed":true,"cut":false,"endTs":10,"id":"r1","kc":null,"kcTs":null,"key":"tob",)"
               R"("left":false,"method":"regions","modeKnown":true,"partial":false,"raid":"ToB","rooms":[)"
               R"({"after":null,"best":null,"boss":null,"complete":true,"diff":null,"endTs":10,"from":"start",)"
               R"("fromTs":0,"kind":"boss","name":"Maiden","secs":null,"startTs":0,"to":null,"toTs":null,)"
               R"("visits":[[0,10],[20,10]]}],"startTs":0,"title":"Theatre","totalBest":)" +
               total_best + R"(,"totalDiff":null,"totalFrom":null,"totalSecs":null}],"watch":[]})";
    };
    // A best 7000 days back is kept, and its raid Z, which isn't in the panel, becomes r0. At 7321
    // days back the best is stored as null with no count, so the 1 is the short visit. In the last
    // case the repeated method overrides the good one, and the raid is counted along with its
    // visit.
    check(read,
          {
              {R"({"raids":[)" + raid(R"("A")", best(-7000 * day, "Z")) + R"(],"watch":[]})",
               stored_panel(R"({"keptId":null,"raidId":"r0","secs":95.4,"ts":-604800000000})"), 1},
              {R"({"raids":[)" + raid(R"("A")", best(-7321 * day, "A")) + R"(],"watch":[]})", stored_panel("null"), 1},
              {R"({"raids":[)" + raid(R"("A")", R"(,"method":"segment")") + "]}", "refused", 2},
          });
}

TEST(FightReportsReader, CountsALeftOutEntryOnceAndSharesKillIds) {
    // The first weapon is left out because rapid is text, which adds one to the count for each
    // report read. In the second, a speed of 0 becomes null and a spells of 1 becomes false.
    const std::string uptime =
        R"("uptime":{"attacks":3,"ticks":10,"basis":"weapon","percent":100.04,)"
        R"("weapons":[{"rapid":"yes","attacks":1},{"rapid":true,"attacks":2,"speed":0,"spells":1}]})";
    auto report = [&](std::string kill, std::string extra = "") {
        return R"({"name":"Vorkath","ts":0,"tick":5,"startTick":1,"ticks":4,"killId":")" + kill + R"(",)" + uptime +
               extra + "}";
    };
    auto entry = [](std::string report, std::string compare = "null") {
        return R"({"boss":"Vorkath","reply":{"boss":"","report":)" + report + R"(,"compare":)" + compare + "}}";
    };
    // The only count is the weapon. The kc of 12.0 is stored as the whole number 12, and half a
    // second over 604800 makes gameSecs null.
    check([](ReadContext& ctx, const Value& v) { return read_shown(read_fight_reports(ctx, v)); },
          {
              {"null", "[]"},
              {"[" + entry(report("x", R"(,"kc":12.0,"gameSecs":604800.5,"keptId":"9")")) + "]",
               R"([{"boss":"Vorkath","reply":{"boss":null,"compare":null,"report":{"damage":null,"gameSecs":null,)"
               R"("kc":12,"keptId":null,"killId":"k1","name":"Vorkath","prayerSwitches":null,"startTick":1,)"
               R"("startTs":null,"supplies":null,"tick":5,"ticks":4,"ts":0,"uptime":{"attacks":3,"basis":"weapon",)"
               R"("percent":100.04,"possible":null,"ticks":10,"ticksLost":null,"weapons":[{"attacks":2,"id":null,)"
               R"("listed":null,"name":null,"rapid":true,"speed":null,"spells":false}]}}}}])",
               1},
          });
    auto ctx = clip_context();
    // The first report is spoilt by a null startTick. Its kill id x takes no number, so the two
    // reports that share y both get k1.
    auto stored = read_fight_reports(ctx, Value::parse("[" + entry(report("x", R"(,"startTick":null)")) + "," +
                                                       entry(report("y")) + "," + entry(report("y")) + "]"));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[0]["reply"]["report"]["killId"], "k1");
    EXPECT_EQ((*stored)[1]["reply"]["report"]["killId"], "k1");
    // One for the entry left out, and one weapon from each of the three reports, the refused one
    // included.
    EXPECT_EQ(ctx.skipped, 1u + 3u);

    const std::string summary = R"({"fightSecs":93.0,"uptime":"x"})";
    auto compare = [&](std::string pb_ts, std::string earlier = "2") {
        return R"({"earlier":)" + earlier + R"(,"pb":)" + summary + R"(,"pbTs":)" + pb_ts + R"(,"average":)" + summary +
               R"(,"pbKeptId":"123"})";
    };
    auto compare_of = [&](std::string c) {
        auto cctx = clip_context();
        auto s = read_fight_reports(cctx, Value::parse("[" + entry(report("x"), c) + "]"));
        // The first entry can be read without a check because a bad comparison becomes null and
        // leaves its entry in place.
        return json::dump((*s)[0]["reply"]["compare"]);
    };
    EXPECT_EQ(compare_of(compare("-604800000000")),
              R"({"average":{"dealt":null,"doses":null,"fightSecs":93.0,"food":null,"prayerSwitches":null,)"
              R"("taken":null,"uptime":null},"earlier":2,"pb":{"dealt":null,"doses":null,"fightSecs":93.0,)"
              R"("food":null,"prayerSwitches":null,"taken":null,"uptime":null},"pbKc":null,"pbKeptId":null,)"
              R"("pbTs":-604800000000})");
    // The comparison goes as a whole when the best's time is missing, when earlier isn't a whole
    // number, or when the time is 7321 days back. The 7000 days above still pass.
    EXPECT_EQ(compare_of(compare("null")), "null");
    EXPECT_EQ(compare_of(compare("0", "2.5")), "null");
    EXPECT_EQ(compare_of(compare("-632534400000")), "null");
}

TEST(SupplyItems, NeedAllThreeKeys) {
    // The extra key is dropped, while a kind that isn't known refuses the whole item.
    EXPECT_EQ(json::dump(*read_supply_items(Value::parse(R"({"name":"Shark","qty":3,"kind":"food","x":1})"))),
              R"({"kind":"food","name":"Shark","qty":3})");
    EXPECT_FALSE(read_supply_items(Value::parse(R"({"name":"Shark","qty":3,"kind":"drink"})")));
    auto ctx = clip_context();
    auto report = Value::parse(R"({"supplies":{"food":-1,"doses":0,"items":[{"name":"Shark","qty":1,"kind":"x"}]}})");
    EXPECT_EQ(read_shown(read_fight_report(ctx, report)), "refused");
    // The item's bad kind is counted although the report around it is refused.
    EXPECT_EQ(ctx.skipped, 1u);
}

}  // namespace
}  // namespace tickreel::replaydata
