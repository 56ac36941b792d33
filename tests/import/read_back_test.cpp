/*
 * Checks that a replay document written by write_clean_copy comes back from read_raw_document with
 * the same contents. The sample's text takes two paths: through the reader into loose records,
 * which the shown overloads turn back into JSON, and through the plain JSON parser, after which
 * declared_part removes members that the records have no slot for. The two JSON values are
 * compared as wholes, so a key, list entry or value found on just one side fails the test. The
 * overloads call each other down the tree of records, with templates for lists and Lenient slots,
 * and Shown and row_of build the objects and arrays.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "import/raw_document.h"
#include "replaydata/clean_copy.h"
#include "replaydata/sample_checked.h"

namespace tickreel::import {
namespace {

using Value = nlohmann::json;

// The loose records as JSON: each slot that is not absent under its key, lists as arrays, numbers as floats.
Value shown(const LooseValue& v) {
    // Null and absent both reach the default branch and give JSON null. They stay apart inside an
    // object because Shown tests for absent before it calls this.
    switch (v.kind) {
        case LooseValue::Kind::boolean:
            return v.truth;
        case LooseValue::Kind::number:
            return v.number;
        case LooseValue::Kind::text:
            return v.text;
        case LooseValue::Kind::other:
            // The marker differs from null and from any list or object in the parsed copy, so a
            // value the reader couldn't fit into a single-value slot appears as a difference and
            // isn't lost.
            return "<other>";
        default:
            return nullptr;
    }
}

// Every record's form, declared first since the list and lenient forms call them.
Value shown(const LooseValue&);
// Argument-dependent lookup doesn't reach into an unnamed namespace, so the templates below see
// just the overloads declared above them. A new record type needs its line here, even if its
// definition follows later.
Value shown(const FightStats&);
Value shown(const FightSummary&);
Value shown(const SplitBest&);
Value shown(const AttackerNames&);
Value shown(const SupplyItem&);
Value shown(const RawClipHeader&);
Value shown(const GameEvent&);
Value shown(const SpecRow&);
Value shown(const PrayersRow&);
Value shown(const WornItem&);
Value shown(const InventoryItem&);
Value shown(const EquipmentRow&);
Value shown(const InventoryRow&);
Value shown(const PlayerStates&);
Value shown(const AttackRow&);
Value shown(const PrayerBand&);
Value shown(const AttackList&);
Value shown(const Moment&);
Value shown(const MomentRules&);
Value shown(const MomentFight&);
Value shown(const MomentsBlock&);
Value shown(const RoomSplit&);
Value shown(const RaidSplit&);
Value shown(const SplitsBlock&);
Value shown(const WeaponUse&);
Value shown(const FightUptime&);
Value shown(const FightDamage&);
Value shown(const FightSupplies&);
Value shown(const FightReport&);
Value shown(const FightCompare&);
Value shown(const FightReply&);
Value shown(const FightEntry&);
Value shown(const RecapHit&);
Value shown(const RecapAttack&);
Value shown(const RecapRow&);
Value shown(const RecapDeath&);
Value shown(const DeathRecap&);
Value shown(const DeathEntry&);
Value shown(const PvmBlock&);
Value shown(const RawTickEdges&);
Value shown(const RawDrawing&);
Value shown(const RawReplayData&);
// A Lenient slot can hold a list and a list can hold Lenient entries, so one of the two templates
// has to be declared ahead of the other.
template <typename T>
Value shown(const std::vector<T>& list);

// Unwraps one Lenient layer: a slot of the expected shape is shown by its own overload, one of
// another shape becomes the marker, and null becomes JSON null. An absent slot would also give
// null here, which is why Shown filters it out first.
template <typename T>
Value shown(const Lenient<T>& v) {
    switch (v.form) {
        case Form::value:
            return shown(v.value);
        case Form::other:
            return "<other>";
        default:
            return nullptr;
    }
}

template <typename T>
Value shown(const std::vector<T>& list) {
    // Starting from an explicit array makes an empty list show as []. A default Value with nothing
    // pushed would stay null and not equal the copy's empty list.
    Value out = Value::array();
    for (const auto& entry : list) out.push_back(shown(entry));
    return out;
}

// Builds an object of the slots that are present.
struct Shown {
    // Starts as an empty object for the same reason as the lists: a record with no present slots
    // has to show as {} and not as null.
    Value object = Value::object();
    // Returns itself so that calls can be chained, one key and slot at a time; the finished JSON
    // is then taken from the object member. The key is the JSON name, which often differs from the
    // field's name, as with maxHit and max_hit.
    template <typename S>
    Shown& operator()(const char* key, const S& slot) {
        // Single values say whether they are absent through kind, the other slots through form.
        // The test must be made at compile time, since neither type is assumed to have the other's
        // member.
        if constexpr (std::is_same_v<S, LooseValue>) {
            if (slot.kind == LooseValue::Kind::absent) return *this;
        } else {
            if (slot.form == Form::absent) return *this;
        }
        // The default nlohmann object sorts its keys, so the order of the chained calls has no
        // effect on the comparison.
        object[key] = shown(slot);
        return *this;
    }
};

// A slot that the copy writes but this chain leaves out would remain on the expected side alone
// and fail the test, so a new field in a record needs its entry in the matching overload.
Value shown(const FightStats& s) {
    return Shown()("damage", s.damage)("hits", s.hits)("misses", s.misses)("maxHit", s.max_hit)("attacks", s.attacks)(
               "damageTaken", s.damage_taken)("secs", s.secs)("dps", s.dps)
        .object;
}
Value shown(const FightSummary& s) {
    return Shown()("fightSecs", s.fight_secs)("uptime", s.uptime)("dealt", s.dealt)("taken", s.taken)(
               "prayerSwitches", s.prayer_switches)("food", s.food)("doses", s.doses)
        .object;
}
Value shown(const SplitBest& b) { return Shown()("secs", b.secs)("ts", b.ts)("raidId", b.raid_id).object; }
Value shown(const AttackerNames& a) { return Shown()("basis", a.basis)("names", a.names).object; }
Value shown(const SupplyItem& i) { return Shown()("name", i.name)("qty", i.qty)("kind", i.kind).object; }
Value shown(const RawClipHeader& c) {
    return Shown()("duration", c.duration)("kind", c.kind)("title", c.title)("detail", c.detail)("icon", c.icon)(
               "bossKey", c.boss_key)("kc", c.kc)("fightSecs", c.fight_secs)("focus", c.focus)("stats", c.stats)
        .object;
}
Value shown(const GameEvent& e) {
    Shown s;
    // These slots are fetched by their JSON names through field, which gives a null pointer for a
    // name it doesn't know. Its result is dereferenced unchecked, so the list may hold just names
    // that field knows.
    for (const char* key :
         {"type",           "ts",     "source",   "npcId",    "name",     "level", "tick",     "fightStartTs",
          "fightStartTick", "killId", "boss",     "kc",       "duration", "pb",    "icon",     "npcName",
          "deathTs",        "killer", "raid",     "category", "title",    "value", "lootType", "inInstance",
          "encounter",      "kind",   "regionId", "resumed",  "npc",      "anim",  "style",    "on"})
        s(key, *e.field(key));
    // stats is a nested record with a form, not a single value, so it is passed directly and not
    // through the loop.
    return s("stats", e.stats).object;
}
// A row as the array it came from, up to its last position.
template <typename Row, typename... Fields>
Value row_of(const Row& row, const Fields&... fields) {
    // Value::array makes this an array whatever the elements are. Plain braces would let the
    // library turn a list of [text, value] pairs into an object.
    Value out = Value::array({shown(row.ts), shown(fields)...});
    // Cuts or pads the array to the number of values the source row had. A spec row read from
    // [1000] has count 1, so the null for its missing energy is cut off; one read from
    // [1,2,3,[4,5]] has count 4 and becomes [1,2,null,null], which differs from its source.
    out.get_ref<Value::array_t&>().resize(row.count);
    return out;
}
// Row fields are passed in the order of their array positions, after the ts that row_of puts
// first. Swapping two would swap the values in the JSON.
Value shown(const SpecRow& r) { return row_of(r, r.energy); }
Value shown(const PrayersRow& r) { return row_of(r, r.active, r.overhead); }
Value shown(const WornItem& i) { return Shown()("slot", i.slot)("id", i.id)("name", i.name).object; }
Value shown(const InventoryItem& i) {
    return Shown()("id", i.id)("name", i.name)("qty", i.qty)("slots", i.slots).object;
}
Value shown(const EquipmentRow& r) { return row_of(r, r.items); }
Value shown(const InventoryRow& r) { return row_of(r, r.items); }
// The entries of attacks are lists themselves, so that slot passes through the Lenient and list
// templates twice before it reaches single values.
Value shown(const PlayerStates& p) {
    return Shown()("prayers", p.prayers)("equipment", p.equipment)("spec", p.spec)("inventory", p.inventory)(
               "attacks", p.attacks)("damageTaken", p.damage_taken)
        .object;
}
Value shown(const AttackRow& r) {
    return Shown()("ts", r.ts)("tick", r.tick)("name", r.name)("style", r.style)("prayer", r.prayer)(
               "verdict", r.verdict)("basis", r.basis)("hitTick", r.hit_tick)("hitTs", r.hit_ts)("damage", r.damage)
        .object;
}
Value shown(const PrayerBand& b) { return Shown()("from", b.from)("to", b.to)("style", b.style).object; }
Value shown(const AttackList& a) { return Shown()("attacks", a.attacks)("prayers", a.prayers).object; }
// from is a nested record here and shows as an object with basis and names.
Value shown(const Moment& m) {
    return Shown()("kind", m.kind)("tick", m.tick)("ts", m.ts)("rank", m.rank)("amount", m.amount)("hits", m.hits)(
               "hp", m.hp)("maxHp", m.max_hp)("from", m.from)("style", m.style)("protection", m.protection)(
               "endTick", m.end_tick)("endTs", m.end_ts)("lowTick", m.low_tick)("lowTs", m.low_ts)("ticks", m.ticks)(
               "lost", m.lost)("speed", m.speed)("weapon", m.weapon)("spells", m.spells)("last", m.last)
        .object;
}
Value shown(const MomentRules& r) {
    return Shown()("perKind", r.per_kind)("bigHitPercent", r.big_hit_percent)("closeCallPercent", r.close_call_percent)(
               "minGapTicks", r.min_gap_ticks)
        .object;
}
Value shown(const MomentFight& f) {
    return Shown()("name", f.name)("killId", f.kill_id)("ts", f.ts)("tick", f.tick)("startTs", f.start_ts)(
               "startTick", f.start_tick)("maxHp", f.max_hp)("gapsKnown", f.gaps_known)("gapsMissing", f.gaps_missing)(
               "moments", f.moments)
        .object;
}
Value shown(const MomentsBlock& m) { return Shown()("fights", m.fights)("rules", m.rules).object; }
Value shown(const RoomSplit& r) {
    return Shown()("name", r.name)("kind", r.kind)("startTs", r.start_ts)("endTs", r.end_ts)("visits", r.visits)(
               "fromTs", r.from_ts)("toTs", r.to_ts)("secs", r.secs)("from", r.from)("after", r.after)("to", r.to)(
               "complete", r.complete)("boss", r.boss)("best", r.best)("diff", r.diff)
        .object;
}
Value shown(const RaidSplit& r) {
    return Shown()("id", r.id)("raid", r.raid)("title", r.title)("key", r.key)("modeKnown", r.mode_known)(
               "startTs", r.start_ts)("endTs", r.end_ts)("left", r.left)("cut", r.cut)("partial", r.partial)(
               "method", r.method)("completed", r.completed)("kc", r.kc)("kcTs", r.kc_ts)("totalSecs", r.total_secs)(
               "totalFrom", r.total_from)("totalBest", r.total_best)("totalDiff", r.total_diff)("rooms", r.rooms)
        .object;
}
Value shown(const SplitsBlock& s) { return Shown()("raids", s.raids)("watch", s.watch).object; }
Value shown(const WeaponUse& w) {
    return Shown()("id", w.id)("name", w.name)("listed", w.listed)("speed", w.speed)("rapid", w.rapid)(
               "attacks", w.attacks)("spells", w.spells)
        .object;
}
Value shown(const FightUptime& u) {
    return Shown()("attacks", u.attacks)("ticks", u.ticks)("basis", u.basis)("possible", u.possible)(
               "percent", u.percent)("ticksLost", u.ticks_lost)("weapons", u.weapons)
        .object;
}
Value shown(const FightDamage& d) {
    return Shown()("dealt", d.dealt)("taken", d.taken)("hits", d.hits)("misses", d.misses)("maxHit", d.max_hit)("dps",
                                                                                                                d.dps)
        .object;
}
Value shown(const FightSupplies& s) { return Shown()("food", s.food)("doses", s.doses)("items", s.items).object; }
Value shown(const FightReport& r) {
    return Shown()("name", r.name)("killId", r.kill_id)("ts", r.ts)("tick", r.tick)("startTick", r.start_tick)(
               "startTs", r.start_ts)("kc", r.kc)("ticks", r.ticks)("gameSecs", r.game_secs)("uptime", r.uptime)(
               "damage", r.damage)("prayerSwitches", r.prayer_switches)("supplies", r.supplies)
        .object;
}
// earlier is a single-value slot, while pb and average are nested slots with a form of their own.
Value shown(const FightCompare& c) {
    return Shown()("earlier", c.earlier)("pb", c.pb)("pbTs", c.pb_ts)("pbKc", c.pb_kc)("average", c.average).object;
}
Value shown(const FightReply& r) { return Shown()("report", r.report)("compare", r.compare)("boss", r.boss).object; }
Value shown(const FightEntry& e) { return Shown()("boss", e.boss)("reply", e.reply).object; }
Value shown(const RecapHit& h) {
    return Shown()("amount", h.amount)("hitsplat", h.hitsplat)("overTime", h.over_time).object;
}
Value shown(const RecapAttack& a) { return Shown()("name", a.name)("style", a.style).object; }
Value shown(const RecapRow& r) {
    return Shown()("tick", r.tick)("ts", r.ts)("before", r.before)("hits", r.hits)("attacks", r.attacks)(
               "consumed", r.consumed)("from", r.from)("style", r.style)("protection", r.protection)("hp", r.hp)(
               "maxHp", r.max_hp)("prayers", r.prayers)("overhead", r.overhead)
        .object;
}
Value shown(const RecapDeath& d) { return Shown()("tick", d.tick)("ts", d.ts)("basis", d.basis).object; }
Value shown(const DeathRecap& d) { return Shown()("death", d.death)("rows", d.rows).object; }
Value shown(const DeathEntry& d) { return Shown()("ts", d.ts)("recap", d.recap).object; }
Value shown(const PvmBlock& p) {
    return Shown()("attacks", p.attacks)("moments", p.moments)("splits", p.splits)("fights", p.fights)("deaths",
                                                                                                       p.deaths)
        .object;
}
Value shown(const RawTickEdges& t) { return Shown()("spans", t.spans)("edges", t.edges).object; }
Value shown(const RawDrawing& d) {
    return Shown()("id", d.id)("ts", d.ts)("dur", d.dur)("tool", d.tool)("color", d.color)("width", d.width)(
               "points", d.points)("author", d.author)
        .object;
}
// The root of the walk: the remaining records are reached from these slots.
Value shown(const RawReplayData& d) {
    return Shown()("v", d.v)("app", d.app)("clip", d.clip)("events", d.events)("ticks", d.ticks)("states", d.states)(
               "pvm", d.pvm)("tickEdges", d.tick_edges)("drawings", d.drawings)
        .object;
}

// The clean copy as the loose records hold it: without the members that are always null or false, which the
// records do not declare.
Value declared_part(Value copy) {
    // Indexing a missing key on a mutable Value inserts a null, so this function expects a copy
    // that has the whole pvm block. An inserted null would stay on the expected side and fail the
    // comparison.
    auto& pvm = copy["pvm"];
    // Erasing a key that isn't there does nothing, but erasing by key from a value that isn't an
    // object throws. The blocks and rows handled here must therefore be objects in the sample.
    for (const char* key : {"from", "settled", "live"}) pvm["attacks"].erase(key);
    for (auto& row : pvm["attacks"]["attacks"]) row.erase("live");
    pvm["moments"].erase("live");
    for (auto& fight : pvm["moments"]["fights"])
        for (auto& moment : fight["moments"]) moment.erase("live");
    // A room's best may be null, and erasing a key from null would throw.
    for (auto& raid : pvm["splits"]["raids"])
        for (auto& room : raid["rooms"])
            if (room["best"].is_object()) room["best"].erase("keptId");
    // Both reply parts are taken to be objects, with no check like the one for a room's best.
    for (auto& entry : pvm["fights"]) {
        entry["reply"]["report"].erase("keptId");
        entry["reply"]["compare"].erase("pbKeptId");
    }
    return copy;
}

TEST(CleanCopyReadBack, TheBoundedReaderHoldsInEveryDeclaredSlotWhatTheRecordHeld) {
    std::string text = replaydata::replaycheck::write_clean_copy(replaydata::sample::checked_replay_data());
    // The budget has to exist before the read starts and is disarmed once the read is over, so
    // building the expected value and the comparison lie outside it.
    ArmedBudget budget;
    auto doc = read_raw_document(text);
    // Two results end the test here: an error, and a successful read that found no object at the
    // top. Going on would dereference an empty result below.
    ASSERT_TRUE(doc && *doc) << (doc ? "not an object" : doc.error().message);
    EXPECT_FALSE(budget.disarm());
    Value expected = declared_part(Value::parse(text));
    Value read = shown(**doc);
    // The library compares an integer with a float by value, so a parsed 30 equals the record's
    // 30.0. In a failure's output the two sides may thus differ in spelling where they are equal.
    EXPECT_EQ(read, expected) << read.dump() << "\n" << expected.dump();
}

}  // namespace
}  // namespace tickreel::import
