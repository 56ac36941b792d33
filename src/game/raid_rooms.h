// Names as the raid tables compare them, and the NPCs whose presence shows a raid room.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tickreel::game {

// Trimmed, lower-cased, no-break spaces as blanks, a leading "the " dropped, then only ASCII letters and digits.
std::string name_key(std::string_view text);

// Whether an NPC name key is one that shows a room of one of the three raids.
bool shows_raid_room(std::string_view key);

// The name keys of every NPC that shows a raid room.
std::span<const std::string_view> raid_room_npc_keys();

}  // namespace tickreel::game
