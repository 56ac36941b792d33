/*
 * Tests how the raw reader sorts JSON into loose records before any rule about values applies.
 * Small documents go through read, and states_of and pvm_of wrap members in the block under test
 * and hand back that block. The checks then tell apart the outcomes of a slot: absent, null, the
 * expected shape, or other. Wrong types and unknown keys don't make a read fail; they are recorded
 * as other or left out, and list entries keep their places.
 */
#include <gtest/gtest.h>

#include <string>

#include "import/raw_document.h"

namespace tickreel::import {
namespace {

using Kind = LooseValue::Kind;

// Uses EXPECT and not ASSERT because the ASSERT macros can't be used in a function that returns a
// value. After a failed read the caller gets an empty document, so its own checks fail without
// touching a missing result. The budget lasts only for this call, while the returned document
// lives on.
RawReplayData read(const std::string& text) {
    ArmedBudget budget;
    auto doc = read_raw_document(text);
    EXPECT_TRUE(doc && *doc) << text << ": " << (doc ? "not an object" : doc.error().message);
    return doc && *doc ? std::move(**doc) : RawReplayData{};
}

// Takes the members without their braces, so a test can name several tracks in one string. The
// form check catches a states block that wasn't read as an object before its empty contents
// mislead the test.
PlayerStates states_of(const std::string& members) {
    auto doc = read("{\"states\":{" + members + "}}");
    EXPECT_EQ(doc.states.form, Form::value);
    return doc.states.value;
}

PvmBlock pvm_of(const std::string& members) {
    auto doc = read("{\"pvm\":{" + members + "}}");
    EXPECT_EQ(doc.pvm.form, Form::value);
    return doc.pvm.value;
}

// Expected slots are built in full, with the fields that the kind doesn't use at false, 0 or
// empty, ready for comparison with what was read.
LooseValue number(double n) { return {Kind::number, false, n, {}}; }
LooseValue text(std::string t) { return {Kind::text, false, 0, std::move(t)}; }
LooseValue of_kind(Kind k) { return {k, false, 0, {}}; }

TEST(PlayerStatesReader, SortsEachTrackValueByKind) {
    // Something other than a list gives no entries, and its form tells null from the wrong type.
    // Within a list nothing is dropped: the last case has four entries that aren't rows and still
    // yields four.
    struct Case {
        std::string spec;
        Form form;
        std::size_t entries;
    } cases[] = {
        {"[]", Form::value, 0},    {"null", Form::null, 0},         {"7", Form::other, 0},
        {"\"x\"", Form::other, 0}, {"{\"a\":[1]}", Form::other, 0}, {"[null,5,\"x\",{\"ts\":1}]", Form::value, 4},
    };
    for (const auto& c : cases) {
        auto states = states_of("\"spec\":" + c.spec);
        EXPECT_EQ(states.spec.form, c.form) << c.spec;
        EXPECT_EQ(states.spec.value.size(), c.entries) << c.spec;
        // An entry that isn't an array keeps its place as a row whose row flag is false.
        for (const auto& row : states.spec.value) EXPECT_FALSE(row.row) << c.spec;
        EXPECT_EQ(states.prayers.form, Form::absent);
        EXPECT_EQ(states.damage_taken.form, Form::absent);
    }
}

TEST(PlayerStatesReader, TakesRowsApartByPositionAndCountsTheirValues) {
    // count is the length of the source array, not the number of fields filled. [1,2,3,[4,5]] has
    // count 4 though only its first two values are held, and [1000] has count 1 and leaves energy
    // absent. A value of the wrong type still takes its position, as [9] does for ts.
    struct Case {
        std::string row;
        std::uint64_t count;
        LooseValue ts, energy;
    } cases[] = {
        {"[1000,80]", 2, number(1000), number(80)},
        {"[1000]", 1, number(1000), {}},
        {"[]", 0, {}, {}},
        {"[1,2,3,[4,5]]", 4, number(1), number(2)},
        {"[[9],\"e\"]", 2, of_kind(Kind::other), text("e")},
    };
    for (const auto& c : cases) {
        auto states = states_of("\"spec\":[" + c.row + "]");
        ASSERT_EQ(states.spec.value.size(), 1u) << c.row;
        const auto& row = states.spec.value[0];
        EXPECT_TRUE(row.row);
        EXPECT_EQ(row.count, c.count) << c.row;
        EXPECT_EQ(row.ts, c.ts) << c.row;
        EXPECT_EQ(row.energy, c.energy) << c.row;
    }
}

TEST(PlayerStatesReader, ReadsPrayerNamesAndItemsByKey) {
    // Keys are matched with case, so "Spec" isn't spec. It also appears twice to show that
    // repeating an unknown key doesn't make the read fail.
    auto states = states_of(R"("prayers":[[1,["a","b"],"c"],[1,null],[1,"a"]],)"
                            R"("equipment":[[1,[{"slot":0,"id":1,"name":"x"},null,[0,1,"x"],5,{}]]],)"
                            R"("inventory":[[1,[{"id":1,"qty":3,"slots":[0,1],"extra":true}]]],)"
                            R"("attacks":[[1,2,3,4],null,7],"Spec":[1],"Spec":2)");
    const auto& prayers = states.prayers.value;
    ASSERT_EQ(prayers.size(), 3u);
    // active must be a list: null and a lone text give the forms null and other, and the text
    // isn't taken as a list of one.
    EXPECT_EQ(prayers[0].active.value, (std::vector<LooseValue>{text("a"), text("b")}));
    EXPECT_EQ(prayers[0].overhead, text("c"));
    EXPECT_EQ(prayers[1].active.form, Form::null);
    EXPECT_EQ(prayers[1].overhead.kind, Kind::absent);
    EXPECT_EQ(prayers[2].active.form, Form::other);

    // Items are read by key only, so the array [0,1,"x"] is other even though its values would fit
    // the slots in order. An empty object is still an item, with its slots absent.
    const auto& items = states.equipment.value.at(0).items.value;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].value.slot, number(0));
    EXPECT_EQ(items[0].value.name, text("x"));
    EXPECT_EQ(items[1].form, Form::null);
    EXPECT_EQ(items[2].form, Form::other);
    EXPECT_EQ(items[3].form, Form::other);
    EXPECT_EQ(items[4].form, Form::value);
    EXPECT_EQ(items[4].value.id.kind, Kind::absent);

    const auto& item = states.inventory.value.at(0).items.value.at(0).value;
    EXPECT_EQ(item.id, number(1));
    EXPECT_EQ(item.qty, number(3));
    EXPECT_EQ(item.name.kind, Kind::absent);
    EXPECT_EQ(item.slots.value, (std::vector<LooseValue>{number(0), number(1)}));

    // Entries of attacks are kept as plain lists of values with no named positions.
    const auto& attacks = states.attacks.value;
    ASSERT_EQ(attacks.size(), 3u);
    EXPECT_EQ(attacks[0].value.size(), 4u);
    EXPECT_EQ(attacks[1].form, Form::null);
    EXPECT_EQ(attacks[2].form, Form::other);
    EXPECT_EQ(states.spec.form, Form::absent);
}

TEST(GameEventReader, AcceptsEveryKnownKeyWhateverTheType) {
    auto doc = read(R"({"events":[{},null,"boss_kc",12,true,[1,[{}]],)"
                    R"({"type":5,"raid":"x","lootType":"y","stats":{},"Type":"z","sourceId":1,"t\u0073":7},)"
                    R"({"type":"npc_kill","stats":null},{"stats":[1,2,3,4,5,6,7,8]}]})");
    const auto& events = doc.events.value;
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[0].form, Form::value);
    EXPECT_EQ(events[0].value.type.kind, Kind::absent);
    EXPECT_EQ(events[0].value.stats.form, Form::absent);
    EXPECT_EQ(events[1].form, Form::null);
    // Entries 2 to 5 are the text, the number, the boolean and the nested array.
    for (int i = 2; i <= 5; ++i) EXPECT_EQ(events[i].form, Form::other) << i;
    const auto& e = events[6].value;
    EXPECT_EQ(e.type, number(5));
    EXPECT_EQ(*e.field("raid"), text("x"));
    EXPECT_EQ(*e.field("lootType"), text("y"));
    EXPECT_EQ(e.ts, number(7));
    EXPECT_EQ(e.stats.form, Form::value);
    EXPECT_EQ(e.stats.value.dps.kind, Kind::absent);
    // field gives a null pointer for a key that events don't have, even though the document held
    // it.
    EXPECT_EQ(e.field("sourceId"), nullptr);
    EXPECT_EQ(events[7].value.stats.form, Form::null);
    // The array has as many values as the statistics have slots, yet it isn't taken apart by
    // position as the rows of a track are.
    EXPECT_EQ(events[8].value.stats.form, Form::other);
}

TEST(SmallRecordReaders, KeepTheirKeysOnly) {
    // keptId stands beside the declared keys of totalBest and is passed over. The four moments
    // give from with a list of names, with a single text for names, without names, and as a text
    // itself.
    auto pvm = pvm_of(R"("splits":{"raids":[{"totalBest":{"secs":95.4,"ts":42,"raidId":"r4","keptId":"k3"}}],)"
                      R"("watch":["a",1,null]},)"
                      R"("moments":{"fights":[{"moments":[{"from":{"basis":"names","names":["Vorkath"]}},)"
                      R"({"from":{"basis":"b","names":"Vorkath"}},{"from":{"basis":"c"}},{"from":"x"}]}]})");
    const auto& best = pvm.splits.value.raids.value.at(0).value.total_best.value;
    EXPECT_EQ(best.secs, number(95.4));
    EXPECT_EQ(best.ts, number(42));
    EXPECT_EQ(best.raid_id, text("r4"));
    // A list of single values keeps entries of mixed kinds in order, null included.
    EXPECT_EQ(pvm.splits.value.watch.value, (std::vector<LooseValue>{text("a"), number(1), of_kind(Kind::null)}));
    const auto& moments = pvm.moments.value.fights.value.at(0).value.moments.value;
    ASSERT_EQ(moments.size(), 4u);
    EXPECT_EQ(moments[0].value.from.value.names.value, (std::vector<LooseValue>{text("Vorkath")}));
    EXPECT_EQ(moments[1].value.from.value.names.form, Form::other);
    EXPECT_EQ(moments[2].value.from.value.names.form, Form::absent);
    EXPECT_EQ(moments[3].value.from.form, Form::other);
}

TEST(PvmBlockReader, ReadsEachRecordWhereItStands) {
    // Several keys stand one level away from where they belong, such as perKind outside rules and
    // rows inside death. Each must be passed over there and not be picked up by the neighbouring
    // record.
    auto pvm =
        pvm_of(R"("attacks":[1,2],)"
               R"("fights":[null,7,[],{"boss":"x"},{"boss":"x","reply":{"boss":"y",)"
               R"("compare":{"earlier":[1,2],"pb":null,"pbKeptId":"k1","average":3},"report":[1,2,3]}}],)"
               R"("deaths":[{"ts":5,"tick":9,"recap":{"death":{"tick":10,"ts":6,"basis":"nearest","rows":1},)"
               R"("rows":[null,{}]}}],"moments":{"perKind":1,"rules":{"closeCallPercent":3,"CloseCallPercent":4}})");
    EXPECT_EQ(pvm.attacks.form, Form::other);
    const auto& fights = pvm.fights.value;
    ASSERT_EQ(fights.size(), 5u);
    EXPECT_EQ(fights[0].form, Form::null);
    EXPECT_EQ(fights[1].form, Form::other);
    EXPECT_EQ(fights[2].form, Form::other);
    EXPECT_EQ(fights[3].value.boss, text("x"));
    EXPECT_EQ(fights[3].value.reply.form, Form::absent);
    const auto& reply = fights[4].value.reply.value;
    EXPECT_EQ(reply.boss, text("y"));
    EXPECT_EQ(reply.report.form, Form::other);
    const auto& compare = reply.compare.value;
    // earlier has room for a single value, so a list leaves it as other, whereas pb and average
    // are records and report null and 3 through their form.
    EXPECT_EQ(compare.earlier.kind, Kind::other);
    EXPECT_EQ(compare.pb.form, Form::null);
    EXPECT_EQ(compare.average.form, Form::other);
    EXPECT_EQ(compare.pb_ts.kind, Kind::absent);

    const auto& death = pvm.deaths.value.at(0).value;
    // The entry's ts is 5 and the one inside its recap is 6; likewise tick 9 outside must not end
    // up in the inner slot, which holds 10.
    EXPECT_EQ(death.ts, number(5));
    const auto& recap = death.recap.value;
    EXPECT_EQ(recap.death.value.tick, number(10));
    EXPECT_EQ(recap.death.value.basis, text("nearest"));
    ASSERT_EQ(recap.rows.value.size(), 2u);
    EXPECT_EQ(recap.rows.value[0].form, Form::null);
    EXPECT_EQ(recap.rows.value[1].value.hits.form, Form::absent);
    EXPECT_EQ(pvm.moments.value.rules.value.close_call_percent, number(3));
    EXPECT_EQ(pvm.moments.value.fights.form, Form::absent);
}

TEST(FightReportReader, ReadsWeaponsOnlyInsideUptimeAndItemsOnlyInsideSupplies) {
    // The report also has weapons and items of its own, each with one empty object. The sizes 5
    // and 3 checked below show that the lists come from uptime and supplies instead.
    auto pvm = pvm_of(R"("fights":[{"reply":{"report":{"weapons":[{}],"items":[{}],"keptId":"k1",)"
                      R"("uptime":{"basis":3,"weapons":[null,1,"a",[],{"name":"Bow","spells":[1]}]},)"
                      R"("supplies":{"items":[null,5,{"name":"Shark","qty":3,"kind":"food"}]},"damage":[]}}}])");
    const auto& report = pvm.fights.value.at(0).value.reply.value.report.value;
    const auto& weapons = report.uptime.value.weapons.value;
    ASSERT_EQ(weapons.size(), 5u);
    EXPECT_EQ(weapons[0].form, Form::null);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(weapons[i].form, Form::other);
    EXPECT_EQ(weapons[4].value.name, text("Bow"));
    EXPECT_EQ(weapons[4].value.spells.kind, Kind::other);
    EXPECT_EQ(report.uptime.value.basis, number(3));
    const auto& items = report.supplies.value.items.value;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].value.name, text("Shark"));
    EXPECT_EQ(items[2].value.qty, number(3));
    // An empty array isn't accepted as an empty record.
    EXPECT_EQ(report.damage.form, Form::other);
}

TEST(RaidSplitReader, ReadsRoomsAndVisits) {
    // The five raids give rooms as a list, null, an object, an empty list and not at all. The last
    // four must stay distinct, so an empty list has the form value and a missing one absent.
    auto pvm = pvm_of(R"("splits":{"raids":[{"rooms":[{"name":"Maiden","visits":[[1,2],[3,4]]},null,[1,2],"x",3]},)"
                      R"({"rooms":null},{"rooms":{}},{"rooms":[]},{}]})");
    const auto& raids = pvm.splits.value.raids.value;
    ASSERT_EQ(raids.size(), 5u);
    const auto& rooms = raids[0].value.rooms.value;
    ASSERT_EQ(rooms.size(), 5u);
    EXPECT_EQ(rooms[0].value.name, text("Maiden"));
    // visits is a list of lists, and its size counts the visits and not the numbers in them.
    EXPECT_EQ(rooms[0].value.visits.value.size(), 2u);
    EXPECT_EQ(rooms[1].form, Form::null);
    for (int i = 2; i <= 4; ++i) EXPECT_EQ(rooms[i].form, Form::other);
    EXPECT_EQ(raids[1].value.rooms.form, Form::null);
    EXPECT_EQ(raids[2].value.rooms.form, Form::other);
    EXPECT_EQ(raids[3].value.rooms.form, Form::value);
    EXPECT_EQ(raids[4].value.rooms.form, Form::absent);
}

TEST(RawDocumentReader, LeavesTheClipFilesOwnKeysWithoutTrace) {
    // "Clip" comes after the null clip to show that a key of other case doesn't overwrite it.
    auto doc = read(R"({"origin":1,"picture":{},"run":"x","bytes":[1],"clip":null,"Clip":{},)"
                    R"("tickEdges":{"spans":5},"drawings":[null,5,{}]})");
    EXPECT_EQ(doc.clip.form, Form::null);
    EXPECT_EQ(doc.tick_edges.value.spans.form, Form::other);
    EXPECT_EQ(doc.tick_edges.value.edges.form, Form::absent);
    ASSERT_EQ(doc.drawings.value.size(), 3u);
    EXPECT_EQ(doc.drawings.value[0].form, Form::null);
    EXPECT_EQ(doc.drawings.value[1].form, Form::other);
    EXPECT_EQ(doc.drawings.value[2].value.points.form, Form::absent);
    // The budget inside read ended with that call, so this direct call needs one of its own.
    ArmedBudget budget;
    auto not_object = read_raw_document(" [1,{\"a\":2}] ");
    // A document that isn't an object is a successful read with an empty result, not an error, so
    // the two levels are checked one after the other.
    ASSERT_TRUE(not_object);
    EXPECT_FALSE(*not_object);
}

}  // namespace
}  // namespace tickreel::import
