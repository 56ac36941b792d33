// The ground under every fight analysis: the members of recorded game events read as the analyses need
// them, the player's state at a game tick, the per-tick rows, and finding the kill event of a kill.
// Nothing here keeps state; every function reads events the caller owns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/storage/event_index.h"

namespace tickreel::pvm {

using Event = nlohmann::json;
using storage::EventIndex;
using storage::events_between;
using storage::events_of_type;
using storage::string_field;

inline constexpr std::int64_t kTickMs = 600;

// Game tick → the "tick" event of that tick (of equal ticks the later in time).
using TickRows = std::map<std::int64_t, const Event*>;

// The member as a signed 64-bit whole number; none when missing, not an integer, or beyond the range.
std::optional<std::int64_t> whole_field(const Event& event, std::string_view key);
// Any JSON number as a double; none otherwise.
std::optional<double> number_field(const Event& event, std::string_view key);
bool is_true(const Event& event, std::string_view key);

// Its "name", else "NPC " and its "npcId", else "NPC".
std::string npc_name(const Event& event);
// Both keys non-empty and one holds the other.
bool names_overlap(std::string_view a, std::string_view b);
// The boss key of a text member (the empty text's when it has none).
std::string boss_key_of(const Event& event, std::string_view key);

// The "tick" events of [from, to] that carry a whole-number tick.
TickRows tick_rows(const EventIndex& index, std::int64_t from, std::int64_t to);
// The last "inventory" event strictly before `t`, or null.
const Event* inventory_before(const EventIndex& index, std::int64_t t);
// The event of `type` in force at a game tick and time: within 60 s of `t` the tick decides, further
// away the time does. Null when none is.
const Event* state_at(const EventIndex& index, std::string_view type, std::int64_t tick, std::int64_t t);

struct Hp {
    std::int64_t hp = 0;
    std::int64_t max_hp = 0;
};
// The row at exactly `tick`, with a whole "hp" and a "maxHp" above 0.
std::optional<Hp> hp_at_tick(const TickRows& rows, std::int64_t tick);

// "Poison", "Venom", "Bleed", "Burn", "Doom" for the damage-over-time hitsplat kinds.
std::optional<std::string_view> over_time_name(std::string_view kind);
// A "hitsplat" text that is damage over time.
bool is_over_time_hit(const Event& event);
// 1 to 20 characters, each A-Z or "_": a loot event's "lootType" worth keeping. Defined here, so the
// replay data readers that keep it need nothing else of this module.
inline bool is_loot_type(std::string_view text) {
    if (text.empty() || text.size() > 20) return false;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
    return true;
}

// The "npc_kill" events that end the kills of one boss, one per matching "boss_kc", never one twice.
std::vector<const Event*> kills_of_boss(const EventIndex& index, std::string_view boss_key);

struct KillDistance {
    std::uint64_t distance = 0;
    int mismatch = 0;
};
KillDistance event_distance(std::int64_t t, const std::optional<std::string>& wanted_key, const Event& event);

// The kill with that id; else the nearest within 2 s of `t` (a name matching the wanted key wins a tie).
const Event* find_kill_event(const EventIndex& index, const std::optional<std::string>& kill_id, std::int64_t t,
                             const std::optional<std::string>& wanted_key);

// Folds one more hash into a running one, for the caches' keys.
inline std::size_t hash_mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Whether `a` lies within `limit` of `b`, both ends included, without overflow.
bool within(std::int64_t a, std::int64_t b, std::int64_t limit);

}  // namespace tickreel::pvm
