// The player's own attacks in a fight: which weapon (or spell speed) made each one, and the attack
// uptime, the attacks made against those the weapons' speeds allowed, with every stretch of lost ticks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pvm/lookups.h"

namespace tickreel::pvm {

struct WeaponSpeed {
    std::int64_t ticks = 0;
    bool rapid = false;  // its rapid style attacks one tick faster
};
// The embedded table by item id, parsed once on first use; shared read-only afterwards.
const std::unordered_map<std::int64_t, WeaponSpeed>& weapon_speeds();

struct WeaponUse {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::int64_t> listed;
    std::optional<std::int64_t> speed;
    bool rapid = false;
    std::int64_t attacks = 0;
    bool spells = false;
};

// One stretch of lost ticks after an attack whose speed ran out.
struct UptimeGap {
    std::optional<std::int64_t> weapon;
    std::int64_t tick = 0;
    std::int64_t ts = 0;
    std::int64_t end_tick = 0;
    std::int64_t end_ts = 0;
    std::int64_t lost = 0;
    std::int64_t speed = 0;
    bool spell = false;
    bool last = false;
};

struct Uptime {
    std::int64_t attacks = 0;
    std::int64_t ticks = 0;
    bool by_weapon = false;  // "weapon" basis; else "count"
    std::optional<double> possible;
    std::optional<double> percent;
    std::optional<std::int64_t> ticks_lost;
    std::vector<WeaponUse> weapons;
    std::vector<UptimeGap> gaps;
};

Uptime weapons_used(const EventIndex& index, std::int64_t kill_ts, std::int64_t start_ts, std::int64_t start_tick,
                    std::int64_t kill_tick);

// The spell speed of a casting animation given the worn weapon's name; none when it isn't a spell.
std::optional<std::int64_t> spell_speed(std::optional<std::int64_t> anim, std::string_view weapon_name);

// round(x) with halves away from zero, to one decimal.
double round_tenth(double x);

}  // namespace tickreel::pvm
