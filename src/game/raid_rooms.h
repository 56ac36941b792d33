// The three raids the splits know, their rooms in fixed order (the last is the raid's final room), and the
// name keys under which raid, room and NPC names are compared.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tickreel::game {

enum class RoomKind { boss, puzzle, hub };

// "boss", "puzzle", "hub".
std::string_view room_kind_word(RoomKind kind);

struct RaidRoom {
    std::string_view name;
    std::span<const std::int64_t> regions;        // empty for every room of Chambers of Xeric
    std::span<const std::string_view> show_keys;  // NPCs whose presence shows the room
    std::span<const std::string_view> end_keys;   // NPCs whose death ends it
    RoomKind kind = RoomKind::boss;
};

struct Raid {
    int number = 0;  // 1 to 3, the search order
    std::string_view key;
    std::string_view name;
    std::span<const RaidRoom> rooms;
};

// Theatre of Blood, Chambers of Xeric, Tombs of Amascut, in that order.
std::span<const Raid> raids();
const Raid& raid(int number);
// The final room of a raid ("Verzik", "Olm", "Wardens").
const RaidRoom& final_room(const Raid& raid);

// Trimmed, lower-cased, no-break spaces as blanks, a leading "the " dropped, then only ASCII letters and digits.
std::string name_key(std::string_view text);

// The first raid whose key begins the name's key.
std::optional<int> raid_of_name(std::string_view name);

// Whether an NPC name key is one that shows a room of one of the three raids.
bool shows_raid_room(std::string_view key);

// The show keys of every room, raids and rooms in table order, nothing removed: the splits' watch list.
std::span<const std::string_view> raid_room_npc_keys();

}  // namespace tickreel::game
