// The last ten game ticks up to a death: the hits taken, who attacked, the overhead prayer and whether it
// was the right one, the hit points, the active prayers, and the food and potions used.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/writer.h"
#include "pvm/analyses.h"
#include "pvm/attackers.h"
#include "pvm/fight_report.h"

namespace tickreel::pvm {

struct RecapHit {
    std::int64_t amount = 0;
    std::string hitsplat;
    std::optional<std::string> over_time;
};

struct RecapAttack {
    std::string name;
    std::optional<std::string> style;
};

struct RecapRow {
    std::int64_t tick = 0;
    std::int64_t ts = 0;
    std::int64_t before = 0;
    std::vector<RecapHit> hits;
    std::optional<AttackerNames> from;
    std::optional<std::string> style;
    std::optional<std::string> protection;
    std::optional<std::int64_t> hp;
    std::optional<std::int64_t> max_hp;
    std::optional<std::vector<std::string>> prayers;
    std::optional<std::string> overhead;
    std::vector<RecapAttack> attacks;
    std::vector<SupplyUse> consumed;
};

struct DeathRecap {
    std::int64_t tick = 0;
    std::int64_t ts = 0;
    bool from_combat_log = false;  // basis "combatlogger"; else "nearest"
    std::vector<RecapRow> rows;    // ticks T-9 to T
};

inline constexpr const char* kNoTicksAroundDeath = "Rivira Voveze has no game ticks around this death";

std::expected<DeathRecap, std::string> death_recap(std::span<const Event> events, std::int64_t death_ms);

// The recap of a death in the live buffer (`kept` none or empty) or in a saved replay: an unknown saved
// replay is refused 404 without a sentence.
std::expected<DeathRecap, Refusal> answer_death_query(const PvmParts& parts, std::int64_t ts,
                                                      const std::optional<std::string>& kept);

// {"death":{"tick","ts","basis"},"rows":[...]}: the death route's answer and each death of the replay data.
void write_death_recap(json::TextWriter& w, const DeathRecap& recap);
std::string death_recap_json(const DeathRecap& recap);

}  // namespace tickreel::pvm
