/*
 * Defines which events a document can carry and how each of their fields is checked. An event's
 * type leads through event_type to its row of the table, the row lists the fields with their
 * kinds, and keep_field applies the rule of a kind to a value. A new field therefore needs only a
 * table entry as long as its kind exists; a new kind also needs a case in the switch.
 */
#include "replaydata/event_table.h"

#include <algorithm>

#include "pvm/lookups.h"
#include "replaydata/header.h"

namespace tickreel::replaydata {

namespace {

using K = FieldKind;

constexpr TableField kNpcKill[] = {{"npcId", K::npc_id},      {"name", K::name},
                                   {"level", K::level},       {"tick", K::game_tick},
                                   {"fightStartTs", K::time}, {"fightStartTick", K::game_tick},
                                   {"stats", K::fight_stats}, {"killId", K::kill_id}};
// The duration is a length in seconds and only has its range checked. deathTs and fightStartTs are
// points in time, which keep_field moves to clip time through the context.
constexpr TableField kBossKc[] = {{"boss", K::name},         {"kc", K::count},
                                  {"duration", K::seconds},  {"pb", K::flag},
                                  {"icon", K::icon},         {"npcName", K::name},
                                  {"killId", K::kill_id},    {"deathTs", K::time},
                                  {"fightStartTs", K::time}, {"fightStartTick", K::game_tick}};
constexpr TableField kPlayerDeath[] = {{"tick", K::game_tick}, {"killer", K::name}, {"raid", K::name}};
constexpr TableField kHighlight[] = {{"category", K::name}, {"title", K::name}};
constexpr TableField kLoot[] = {{"name", K::name},   {"level", K::level},        {"kc", K::count},
                                {"value", K::value}, {"lootType", K::loot_type}, {"icon", K::icon}};
constexpr TableField kChest[] = {{"name", K::name}, {"kc", K::count}, {"value", K::value}, {"icon", K::icon}};
constexpr TableField kInstance[] = {{"inInstance", K::flag},
                                    {"encounter", K::name},
                                    {"kind", K::instance_kind},
                                    {"regionId", K::region},
                                    {"resumed", K::flag}};
constexpr TableField kRegion[] = {{"tick", K::game_tick}, {"regionId", K::region}, {"encounter", K::name}};
constexpr TableField kNpcAttack[] = {{"tick", K::game_tick}, {"npc", K::npc_key},    {"npcId", K::npc_id},
                                     {"name", K::name},      {"anim", K::animation}, {"style", K::attack_style}};
constexpr TableField kNpcTarget[] = {
    {"tick", K::game_tick}, {"npc", K::npc_key}, {"npcId", K::npc_id}, {"name", K::name}, {"on", K::flag}};
// Used by both npc_death and room_start, so a field added here appears in both.
constexpr TableField kNpcDeath[] = {
    {"tick", K::game_tick}, {"npc", K::npc_key}, {"npcId", K::npc_id}, {"name", K::name}};

constexpr std::string_view kInstanceKinds[] = {"boss", "raid", "minigame"};

}  // namespace

// The size is fixed in the header as well. Raising it without adding a row would compile and leave
// a row with an empty type, which event_type would then find for an empty string. The spans point
// at the arrays above, which live as long as the program. A bookmark has no fields of its own, so
// read_event keeps just its type, time and source.
const std::array<EventType, 13> kEventTypes{{
    {"npc_kill", kNpcKill},
    {"boss_kc", kBossKc},
    {"player_death", kPlayerDeath},
    {"highlight", kHighlight},
    {"bookmark", {}},
    {"loot", kLoot},
    {"chest", kChest},
    {"instance", kInstance},
    {"region", kRegion},
    {"npc_attack", kNpcAttack},
    {"npc_target", kNpcTarget},
    {"npc_death", kNpcDeath},
    {"room_start", kNpcDeath},
}};

const std::array<std::string_view, 5> kEventSources{"dink", "combatlogger", "screenshot", "lootlogger", "app"};

// The match is exact, including case. The pointer leads into the constant table, so it stays valid
// and the caller must not free it.
const EventType* event_type(std::string_view type) {
    auto it = std::find_if(kEventTypes.begin(), kEventTypes.end(), [&](const EventType& t) { return t.type == type; });
    return it == kEventTypes.end() ? nullptr : &*it;
}

// Only the kill id and time kinds use the context; the others judge the value by itself. An empty
// result makes read_event leave out the field, not the event.
Kept keep_field(ReadContext& ctx, FieldKind kind, const Value& v) {
    switch (kind) {
        case K::game_tick:
            return keep_int_in_range(v, 0, max_tick);
        case K::npc_key:
            return keep_str_if(v, is_npc_key);
        case K::npc_id:
            return keep_int_in_range(v, 0, 999'999);
        case K::name:
            return keep_text(v, 100, false);
        case K::count:
            return keep_int_in_range(v, 0, max_amount);
        case K::seconds:
            return keep_number_in_range(v, 0, 604'800);
        case K::flag:
            return keep_bool(v);
        case K::icon:
            return keep_str_if(v, is_icon_slug);
        case K::kill_id:
            return shorten_kill_id(ctx, v);
        case K::time:
            return to_relative_ms(ctx, v);
        case K::level:
            return keep_int_in_range(v, 0, 10'000);
        case K::value:
            // The bound is 2^53 - 1. Up to there each whole number has an exact double, so a
            // reader that holds JSON numbers as doubles sees the same value.
            return keep_int_in_range(v, 0, 9'007'199'254'740'991);
        case K::attack_style:
            return keep_word_in(v, attack_styles);
        // Both kinds also accept -1, unlike an npc id, whose range starts at 0.
        case K::animation:
        case K::region:
            return keep_int_in_range(v, -1, 999'999);
        case K::instance_kind:
            return keep_word_in(v, kInstanceKinds);
        case K::loot_type:
            return keep_str_if(v, pvm::is_loot_type);
        case K::fight_stats:
            return read_fight_stats(v);
    }
    // Each kind has returned by now. There is no default case above, so a compiler that checks
    // switches over enums can point out a kind that was forgotten.
    return std::nullopt;
}

}  // namespace tickreel::replaydata
