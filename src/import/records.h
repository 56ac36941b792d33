// The loose records of replay data from outside: one slot per key a record knows, each holding the value as
// it came, sorted by kind. Nothing here is converted, defaulted or range-checked; the import's checks judge
// the values after the whole document has been read.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "import/bounded.h"

namespace tickreel::import {

using Loose = LooseValue;

// Readers of a record given as a value (nested slots, list entries) read the whole value; readers of a record
// whose object the caller has entered read its members up to and with the closing brace.

struct FightStats {
    Loose damage, hits, misses, max_hit, attacks, damage_taken, secs, dps;
    static Status deserialize(json::Reader& r, Lenient<FightStats>& out);
};

struct FightSummary {
    Loose fight_secs, uptime, dealt, taken, prayer_switches, food, doses;
    static Status deserialize(json::Reader& r, Lenient<FightSummary>& out);
};

struct SplitBest {
    Loose secs, ts, raid_id;
    static Status deserialize(json::Reader& r, Lenient<SplitBest>& out);
};

struct AttackerNames {
    Loose basis;
    LooseList names;
    static Status deserialize(json::Reader& r, Lenient<AttackerNames>& out);
};

struct SupplyItem {
    Loose name, qty, kind;
    static Status deserialize(json::Reader& r, RecordList<SupplyItem>& out);
};

// One game event: every key any event type of the format carries, whatever this event's "type" says.
struct GameEvent {
    Loose type, ts, source, npc_id, name, level, tick, fight_start_ts, fight_start_tick;
    Lenient<FightStats> stats;
    Loose kill_id, boss, kc, duration, pb, icon, npc_name, death_ts, killer, raid, category, title, value, loot_type,
        in_instance, encounter, kind, region_id, resumed, npc, anim, style, on;

    // The loose value of a key other than "stats"; nothing for a key the record does not know.
    const Loose* field(std::string_view key) const;
    static Status deserialize(json::Reader& r, Lenient<GameEvent>& out);
};

// Rows of the state tracks are taken apart by position; `row` is false for an entry that was not an array.
struct RowShape {
    bool row = false;
    std::uint64_t count = 0;  // values the row's array held
    Loose ts;
};
struct SpecRow : RowShape {
    Loose energy;
};
struct PrayersRow : RowShape {
    LooseList active;
    Loose overhead;
};
struct WornItem {
    Loose slot, id, name;
};
struct InventoryItem {
    Loose id, name, qty;
    LooseList slots;
};
struct EquipmentRow : RowShape {
    RecordList<WornItem> items;
};
struct InventoryRow : RowShape {
    RecordList<InventoryItem> items;
};

struct PlayerStates {
    Lenient<std::vector<PrayersRow>> prayers;
    Lenient<std::vector<EquipmentRow>> equipment;
    Lenient<std::vector<SpecRow>> spec;
    Lenient<std::vector<InventoryRow>> inventory;
    LooseRows attacks, damage_taken;
    static Status deserialize(json::Reader& r, PlayerStates& out);
};

struct AttackRow {
    Loose ts, tick, name, style, prayer, verdict, basis, hit_tick, hit_ts, damage;
};
struct PrayerBand {
    Loose from, to, style;
};
struct AttackList {
    RecordList<AttackRow> attacks;
    RecordList<PrayerBand> prayers;
    static Status deserialize(json::Reader& r, AttackList& out);
};

struct RoomSplit {
    Loose name, kind, start_ts, end_ts;
    LooseRows visits;
    Loose from_ts, to_ts, secs, from, after, to, complete, boss;
    Lenient<SplitBest> best;
    Loose diff;
};
struct RaidSplit {
    Loose id, raid, title, key, mode_known, start_ts, end_ts, left, cut, partial, method, completed, kc, kc_ts,
        total_secs, total_from;
    Lenient<SplitBest> total_best;
    Loose total_diff;
    RecordList<RoomSplit> rooms;
    static Status deserialize(json::Reader& r, RaidSplit& out);
};

struct WeaponUse {
    Loose id, name, listed, speed, rapid, attacks, spells;
};
struct FightUptime {
    Loose attacks, ticks, basis, possible, percent, ticks_lost;
    RecordList<WeaponUse> weapons;
};
struct FightDamage {
    Loose dealt, taken, hits, misses, max_hit, dps;
};
struct FightSupplies {
    Loose food, doses;
    RecordList<SupplyItem> items;
};
struct FightReport {
    Loose name, kill_id, ts, tick, start_tick, start_ts, kc, ticks, game_secs;
    Lenient<FightUptime> uptime;
    Lenient<FightDamage> damage;
    Loose prayer_switches;
    Lenient<FightSupplies> supplies;
    static Status deserialize(json::Reader& r, FightReport& out);
};

struct RecapHit {
    Loose amount, hitsplat, over_time;
};
struct RecapAttack {
    Loose name, style;
};
struct RecapRow {
    Loose tick, ts, before;
    RecordList<RecapHit> hits;
    RecordList<RecapAttack> attacks;
    RecordList<SupplyItem> consumed;
    Lenient<AttackerNames> from;
    Loose style, protection, hp, max_hp;
    LooseList prayers;
    Loose overhead;
    static Status deserialize(json::Reader& r, RecapRow& out);
};

struct Moment {
    Loose kind, tick, ts, rank, amount;
    LooseList hits;
    Loose hp, max_hp;
    Lenient<AttackerNames> from;
    Loose style, protection, end_tick, end_ts, low_tick, low_ts, ticks, lost, speed, weapon, spells, last;
    static Status deserialize(json::Reader& r, RecordList<Moment>& out);
};

struct MomentRules {
    Loose per_kind, big_hit_percent, close_call_percent, min_gap_ticks;
};
struct MomentFight {
    Loose name, kill_id, ts, tick, start_ts, start_tick, max_hp, gaps_known, gaps_missing;
    RecordList<Moment> moments;
};
struct MomentsBlock {
    RecordList<MomentFight> fights;
    Lenient<MomentRules> rules;
};
struct SplitsBlock {
    RecordList<RaidSplit> raids;
    LooseList watch;
};
struct FightCompare {
    Loose earlier;
    Lenient<FightSummary> pb;
    Loose pb_ts, pb_kc;
    Lenient<FightSummary> average;
};
struct FightReply {
    Lenient<FightReport> report;
    Lenient<FightCompare> compare;
    Loose boss;
};
struct FightEntry {
    Loose boss;
    Lenient<FightReply> reply;
};
struct RecapDeath {
    Loose tick, ts, basis;
};
struct DeathRecap {
    Lenient<RecapDeath> death;
    RecordList<RecapRow> rows;
};
struct DeathEntry {
    Loose ts;
    Lenient<DeathRecap> recap;
};

struct PvmBlock {
    Lenient<AttackList> attacks;
    Lenient<MomentsBlock> moments;
    Lenient<SplitsBlock> splits;
    RecordList<FightEntry> fights;
    RecordList<DeathEntry> deaths;
    static Status deserialize(json::Reader& r, PvmBlock& out);
};

}  // namespace tickreel::import
