// The fight report of one kill: its length by ticks and by the game's own timer, the damage figures,
// weapons and uptime, food and potion doses, and the overhead-prayer switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pvm/lookups.h"
#include "pvm/weapons.h"

namespace tickreel::pvm {

struct FightDamage {
    std::int64_t dealt = 0;
    std::int64_t taken = 0;
    std::int64_t hits = 0;
    std::int64_t misses = 0;
    std::int64_t max_hit = 0;
    double dps = 0.0;
};

struct SupplyUse {
    std::string name;
    std::int64_t qty = 0;
    bool potion = false;
};

struct FightSupplies {
    std::int64_t food = 0;
    std::int64_t doses = 0;
    std::vector<SupplyUse> items;
};

struct FightReport {
    std::string name;
    std::optional<std::string> kill_id;
    std::int64_t ts = 0;
    std::int64_t tick = 0;
    std::int64_t start_tick = 0;
    std::optional<std::int64_t> start_ts;
    std::optional<std::int64_t> kc;
    std::int64_t ticks = 1;
    std::optional<double> game_secs;
    Uptime uptime;
    std::optional<FightDamage> damage;
    std::optional<std::int64_t> prayer_switches;
    std::optional<FightSupplies> supplies;
    std::optional<std::string> kept_id;
    std::string boss_key;  // of `name`; not written
};

// The fight's start in ms: "fightStartTs" when it is whole and not after the kill, else counted back from
// the kill by ticks. None without a whole "tick" and "fightStartTick" with the start not after the kill.
struct FightStart {
    std::int64_t tick = 0;
    std::int64_t start_tick = 0;
    std::int64_t start_ms = 0;
    std::optional<std::int64_t> start_ts;  // "fightStartTs" when usable
};
std::optional<FightStart> fight_start(const Event& kill);

// None when the kill has no usable fight start.
std::optional<FightReport> fight_of_kill(const EventIndex& index, const Event& kill);

}  // namespace tickreel::pvm
