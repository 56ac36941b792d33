// Replay data from outside after the import has checked it: every value of a known kind and within its
// range, times in whole ms from the clip start. The clean copy is written from this record alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "history/split_record.h"
#include "pvm/death_recap.h"
#include "pvm/moments.h"

namespace tickreel::replaydata {

using Ms = std::int64_t;
using MsPair = std::pair<std::int64_t, std::int64_t>;

// Every figure is a double, counts included. The same type serves the clip header and events that
// carry fight statistics.
struct FightStats {
    double damage = 0, hits = 0, misses = 0, max_hit = 0, attacks = 0, damage_taken = 0, secs = 0, dps = 0;
};

// The kind and title have defaults, so the clean copy can write them without a test. Missing stats
// are written as null.
struct ClipHeader {
    double duration = 0;
    std::string kind = "manual";
    std::string title = "Clip";
    std::optional<std::string> detail, icon, boss_key;
    std::optional<std::int64_t> kc;
    std::optional<double> fight_secs;
    std::optional<Ms> focus;
    std::optional<FightStats> stats;
};

// An event's own member: a whole number, a number, a text, true or false, or fight statistics.
using EventValue = std::variant<std::int64_t, double, std::string, bool, FightStats>;
// The name becomes a JSON key as it stands, beside the event's own "type", "ts" and "source"; a
// field with one of those names would repeat a key.
struct EventField {
    std::string name;
    EventValue value;
};
struct GameEvent {
    std::string type;
    Ms ts = 0;
    std::vector<EventField> fields;  // in the order of the type's row of the event field table
    std::optional<std::string> source;
};

// [ts, tick, hp, maxHp, prayer, maxPrayer]
using TickRow = std::array<std::int64_t, 6>;

// Written as the time, the list of active names and the overhead, which is null when none is set.
struct PrayersRow {
    Ms ts = 0;
    std::vector<std::string> active;
    std::optional<std::string> overhead;
};
struct WornItem {
    std::string slot;
    std::int64_t id = 0;
    std::optional<std::string> name;
};
struct EquipmentRow {
    Ms ts = 0;
    std::vector<WornItem> items;
};
struct SpecRow {
    Ms ts = 0;
    double energy = 0;
};
// Missing slots leave the key out of the clean copy, while an empty list still writes it, so the
// two are not the same.
struct InventoryItem {
    std::int64_t id = 0;
    std::optional<std::string> name;
    std::int64_t qty = 0;
    std::optional<std::vector<std::int64_t>> slots;
};
struct InventoryRow {
    Ms ts = 0;
    std::vector<InventoryItem> items;
};
struct PlayerAttackRow {
    Ms ts = 0;
    std::int64_t tick = 0, anim = 0;
    std::optional<std::string> target;
};
struct DamageTakenRow {
    Ms ts = 0;
    std::int64_t tick = 0, amount = 0;
    std::string hitsplat;
};
// Six separate tracks. Each row type needs a `ts` member, because write_track puts it first in
// every row.
struct PlayerStates {
    std::vector<PrayersRow> prayers;
    std::vector<EquipmentRow> equipment;
    std::vector<SpecRow> spec;
    std::vector<InventoryRow> inventory;
    std::vector<PlayerAttackRow> attacks;
    std::vector<DamageTakenRow> damage_taken;
};

struct TickEdges {
    std::vector<MsPair> spans;
    std::vector<Ms> edges;
};

struct Drawing {
    std::string id;
    Ms ts = 0, dur = 0;
    std::string tool, color;
    std::int64_t width = 1;
    std::vector<std::pair<double, double>> points;
    std::optional<std::string> author;
};

// The PvM block.

struct AttackRow {
    Ms ts = 0;
    std::int64_t tick = 0;
    std::string name;
    // The panel reader in attacks.cpp takes these from fixed word lists; the basis, for one, is
    // "hit" or "window".
    std::optional<std::string> style, prayer, verdict, basis;
    std::optional<std::int64_t> hit_tick;
    std::optional<Ms> hit_ts;
    std::optional<std::int64_t> damage;
    bool live = false;
};
// read_prayer_band lets through only bands whose `to` is not before `from`; equal times are
// allowed.
struct PrayerBand {
    Ms from = 0, to = 0;
    std::string style;
};
struct AttackList {
    std::vector<AttackRow> attacks;
    std::vector<PrayerBand> prayers;
};

// Has the same members as pvm::WeaponUse but is a type of its own. `speed` can differ from
// `listed`: a weapon listed at 5 ticks and seen firing rapidly has 4.
struct WeaponUse {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::int64_t> listed, speed;
    bool rapid = false;
    std::int64_t attacks = 0;
    bool spells = false;
};
// Holds the basis as text where pvm::Uptime has a flag, and has no list of gaps. As weapons_used
// fills them, possible, percent and ticks_lost are either all set or all missing.
struct FightUptime {
    std::int64_t attacks = 0, ticks = 0;
    std::string basis;
    std::optional<double> possible, percent;
    std::optional<std::int64_t> ticks_lost;
    std::vector<WeaponUse> weapons;
};
struct FightDamage {
    std::int64_t dealt = 0, taken = 0, hits = 0, misses = 0, max_hit = 0;
    double dps = 0;
};
// The kind is text here, where pvm::SupplyItem has a potion flag, and the tick of use is not held.
struct SupplyItem {
    std::string name;
    std::int64_t qty = 0;
    std::string kind;
};
struct FightSupplies {
    std::int64_t food = 0, doses = 0;
    std::vector<SupplyItem> items;
};
struct FightReport {
    std::string name;
    std::optional<std::string> kill_id;
    Ms ts = 0;
    std::int64_t tick = 0, start_tick = 0;
    std::optional<Ms> start_ts;
    std::optional<std::int64_t> kc;
    std::int64_t ticks = 0;
    std::optional<double> game_secs;
    FightUptime uptime;
    std::optional<FightDamage> damage;
    std::optional<std::int64_t> prayer_switches;
    std::optional<FightSupplies> supplies;
};
// Serves both the best fight and the average in FightCompare, so even counts are doubles: food of
// 3 and 4 averages 3.5. Each figure can be missing by itself.
struct FightSummary {
    std::optional<double> fight_secs, uptime, dealt, taken, prayer_switches, food, doses;
};
struct FightCompare {
    std::int64_t earlier = 0;
    FightSummary pb;
    Ms pb_ts = 0;
    std::optional<std::int64_t> pb_kc;
    FightSummary average;
};
struct FightReply {
    FightReport report;
    std::optional<FightCompare> compare;
    std::optional<std::string> boss;
};
struct FightEntry {
    std::optional<std::string> boss;
    FightReply reply;
};

struct DeathEntry {
    Ms ts = 0;
    pvm::DeathRecap recap;
};

// An optional panel can be missing as a whole; fights and deaths have no such state, only an empty
// list.
struct PvmBlock {
    std::optional<AttackList> attacks;
    std::optional<pvm::moments::MomentsAnswer> moments;  // never live
    std::optional<splits::SplitsPanel> splits;
    std::vector<FightEntry> fights;
    std::vector<DeathEntry> deaths;
};

// Absence is written in two ways: without tick_edges the clean copy says null, without drawings it
// has no such key. `format` is written as "v", and `dropped` is not written at all.
struct CheckedReplayData {
    ClipHeader clip;
    std::string app;
    std::vector<GameEvent> events;
    std::vector<TickRow> ticks;
    PlayerStates states;
    PvmBlock pvm;
    std::optional<TickEdges> tick_edges;
    std::optional<std::vector<Drawing>> drawings;
    std::int64_t format = 1;
    std::uint64_t dropped = 0;  // entries the checks left out, over all sections
};

}  // namespace tickreel::replaydata
