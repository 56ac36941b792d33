// Turning understood combat-log lines into game events and the game state between them:
// the tick clock, who the player is, the NPCs targeting the player, regions and areas, deaths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "intake/combatlog_model.h"
#include "intake/combatlog_parse.h"

namespace tickreel::combatlog {

// Unix ms of a game tick, from the file's tick anchors.
std::int64_t tick_time(const FollowedFile& file, std::int64_t tick);
// Whether `text` names the logged-in player (A-Z folded, a no-break space taken as a blank).
bool is_player(const FollowedFile& file, std::string_view text);
// {"type", "ts", "tick", "npc", "npcId", "name", "source"}.
Event npc_event(const FollowedFile& file, std::string_view type, std::string_view key, std::int64_t tick);
// The id before the "-" of an NPC key, as an unsigned 32-bit decimal.
std::optional<std::uint32_t> npc_id_of_key(std::string_view key);
void set_target(FollowedFile& file, const std::string& key, bool on, std::int64_t tick, Events& events);
void end_targets(FollowedFile& file, std::int64_t tick, Events& events);

void handle_line(FollowedFile& file, const CombatLine& line, Events& events);
// Rebuilds state from a line written before the program looked at the file; makes no events.
void apply_history_line(FollowedFile& file, const CombatLine& line);
// "prayers", "equipment", "spec", "inventory" or "region": the state a history line sets.
std::optional<std::string_view> history_key(const FollowedFile& file, const CombatLine& line);

Event instance_event(bool in_instance, std::int64_t region_id, const game::Area& area, std::int64_t ts);
Event resumed_event(std::int64_t region_id, const game::Area& area, std::int64_t ts);
// A copy of a state object with "type", "ts", "tick" (when given) and "source" added.
Event state_event(std::string_view type, const Event& object, std::int64_t ts, std::optional<std::int64_t> tick);

}  // namespace tickreel::combatlog
