// The game events a replay data document carries: the thirteen types, the fields each keeps, and the
// rule of each field's kind. The import of shared replays checks events against the same table.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "replaydata/filters.h"

namespace tickreel::replaydata {

enum class FieldKind {
    game_tick,
    npc_key,
    npc_id,
    name,
    count,
    seconds,
    flag,
    icon,
    kill_id,
    time,
    level,
    value,
    attack_style,
    animation,
    region,
    instance_kind,
    loot_type,
    fight_stats,
};

struct TableField {
    std::string_view key;
    FieldKind kind;
};

struct EventType {
    std::string_view type;
    std::span<const TableField> fields;
};

extern const std::array<EventType, 13> kEventTypes;
extern const std::array<std::string_view, 5> kEventSources;

// The type's row of the table; none for a type the format doesn't carry.
const EventType* event_type(std::string_view type);

// The value as the field's kind keeps it (a kill id shortened through the context), or none.
Kept keep_field(ReadContext& ctx, FieldKind kind, const Value& v);

}  // namespace tickreel::replaydata
