// The writers of a fight reply's parts, each one key and its value in the answer's declared key order.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "json/fields.h"
#include "json/writer.h"
#include "pvm/compare.h"
#include "pvm/supplies.h"

namespace tickreel::pvm {

// A reply's float figures are written as floats for the fight route (90.0), whole ones as integers for the
// clean copy of a friend's replay data (90).
void write_uptime(json::TextWriter& w, const Uptime& uptime, json_text::Figures figures = json_text::Figures::floats);
void write_weapons(json::TextWriter& w, std::span<const WeaponUse> weapons);
void write_damage(json::TextWriter& w, const std::optional<FightDamage>& damage,
                  json_text::Figures figures = json_text::Figures::floats);
void write_supplies(json::TextWriter& w, const std::optional<FightSupplies>& supplies);
// {"name", "qty", "kind"} per item, under `key`.
void write_supply_items(json::TextWriter& w, std::string_view key, std::span<const SupplyUse> items);
void write_fight_summary(json::TextWriter& w, std::string_view key, const FightSummary& summary,
                         json_text::Figures figures = json_text::Figures::floats);
void write_fight_report(json::TextWriter& w, std::string_view key, const FightReport& report,
                        json_text::Figures figures = json_text::Figures::floats);
void write_fight_compare(json::TextWriter& w, std::string_view key, const std::optional<FightCompare>& compare,
                         json_text::Figures figures = json_text::Figures::floats);

}  // namespace tickreel::pvm
