// The embedded game tables and their lookups: NPC and item names by id, boss, minigame and raid areas by
// map region, prayer names and the attack style of NPC attack animations.
//
// Every table is UTF-8 text, one row a line, fields split by TAB, the id first. The two big tables are
// indexed once (on first use, under a one-time guard) into id-sorted lists whose names point into the
// table text; the small ones are scanned on every lookup. No lookup fails: an unknown id gives nothing.
// Every view given out lives as long as the process. Any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tickreel::game {

struct IdName {
    std::uint32_t id = 0;
    std::string_view name;  // a view into the table text
};

// Sorted by id, ascending.
using IdList = std::vector<IdName>;

struct Area {
    std::string_view name;
    std::string_view kind;  // "boss", "minigame" or "raid"
};

std::optional<std::string_view> npc_name(std::uint32_t id);
// Nothing for a negative id or one above 4294967295.
std::optional<std::string_view> item_name(std::int64_t id);
std::optional<Area> boss_region(std::int64_t region_id);
std::optional<std::string_view> prayer_name(std::int64_t id);
// "melee", "magic" or "ranged"; nothing without an animation id (the table isn't read then).
std::optional<std::string_view> anim_style(std::optional<std::int64_t> anim_id);

// The next readable (id, name) row of a two-field table at or after `pos`, moving `pos` past it;
// nothing once the text is done. Lines without a TAB or with an id that isn't an unsigned 32-bit
// decimal (an optional "+", then digits) are passed over. The name is everything after the first TAB.
std::optional<IdName> next_id_name_entry(std::string_view text, std::size_t& pos);
// Every readable row of `text`, sorted by id.
IdList parse_id_name_table(std::string_view text);
// Binary search; of equal ids, the last one.
std::optional<std::string_view> find_by_id(const IdList& list, std::uint32_t id);
const IdList& build_npc_names();
const IdList& build_item_names();

// The raw table of weapon attack speeds (id TAB ticks [TAB r]), for the module that reads it itself.
std::string_view weapon_speeds_text();

}  // namespace tickreel::game
