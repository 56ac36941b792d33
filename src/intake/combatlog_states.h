// The player's states from the combat log: prayers, equipment, special attack, inventory, and one
// row per game tick with hitpoints and prayer points.
#pragma once

#include <string_view>

#include "intake/combatlog_model.h"
#include "intake/combatlog_parse.h"

namespace tickreel::combatlog {

void set_stats(FollowedFile& file, const Stats& line);
Event prayers_state(const Prayers& line);
Event equipment_state(const Equipment& line);
Event spec_state(const SpecialAttack& line);
Event inventory_state(const Inventory& line);
// Appends the state event and keeps the object, unless it equals the latest state of its type.
void update_state(FollowedFile& file, std::string_view type, Event object, std::int64_t tick, Events& events);
// The "tick" row: hitpoints and prayer points as they are now.
Event state_row(const FollowedFile& file, std::int64_t tick);

}  // namespace tickreel::combatlog
