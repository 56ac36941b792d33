// The combat-log plugin's line format: one combat fact per line, stamped with the game tick.
// Parsing is a pure function of the line's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tickreel::combatlog {

struct LoggedIn {
    std::string name;
};
struct Hitsplat {
    std::string source;
    std::string hitsplat;
    std::string target;
    std::int64_t amount = 0;
};
struct AttackAnimation {
    std::string actor;
    std::int64_t animation = 0;
    std::optional<std::string> target;
    std::optional<std::int64_t> extra;
};
struct TargetChange {
    std::string source;
    std::string target;
};
struct Prayers {
    std::string name;
    std::vector<std::int64_t> ids;
};
struct Equipment {
    std::string name;
    std::vector<std::int64_t> ids;
};
struct SpecialAttack {
    std::string name;
    std::int64_t value = 0;
};
struct InventoryItem {
    std::int64_t id = 0;
    std::int64_t quantity = 0;
    bool operator==(const InventoryItem&) const = default;
};
struct Inventory {
    std::string name;
    std::vector<InventoryItem> items;
};
struct Dies {
    std::string name;
};
struct Stats {
    std::string name;
    std::vector<std::int64_t> values;
    bool base = false;
};
struct PlayerRegion {
    std::int64_t regionId = 0;
};
struct Despawned {
    std::string name;
};
struct NpcChanged {
    std::string from;
    std::string to;
};
struct FightStart {
    std::string npc;
};
struct Other {};

// The variant's index is the kind's number, so the order matters.
using CombatLineKind =
    std::variant<LoggedIn, Hitsplat, AttackAnimation, TargetChange, Prayers, Equipment, SpecialAttack, Inventory, Dies,
                 Stats, PlayerRegion, Despawned, NpcChanged, FightStart, Other>;

struct CombatLine {
    std::int64_t tick = 0;
    std::optional<std::int64_t> time;  // Unix ms, UTC
    CombatLineKind kind;
};

// One line without its terminator; nothing when the line is not understood.
std::optional<CombatLine> parse_line(std::string_view line);

std::optional<std::vector<std::string_view>> parse_list(std::string_view text);
std::optional<std::vector<std::int64_t>> parse_number_list(std::string_view text);
std::optional<std::vector<InventoryItem>> parse_item_list(std::string_view text);
bool is_npc_key(std::string_view text);

// "+12", "-3", "7": an optional sign and ASCII digits that fit 64 bits; nothing else.
std::optional<std::int64_t> parse_integer(std::string_view text);
// "%m-%d-%Y %H:%M:%S Z%z" to Unix ms.
std::optional<std::int64_t> parse_time_stamp(std::string_view text);

}  // namespace tickreel::combatlog
