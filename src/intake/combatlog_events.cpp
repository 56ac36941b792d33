/*
 * Turns parsed combat-log lines into game events and keeps the followed file's state up to date.
 * handle_line sends a line by its kind to a handler, which appends to the caller's event list,
 * changes the state or queues the line in npcLines. A login line has to come before the player's
 * own lines, because is_player rejects every name until one is known. Times come from tick_time,
 * which needs the anchors in rising tick order. apply_history_line uses the same path to restore
 * state from older lines without reporting events.
 */
#include "intake/combatlog_events.h"

#include <algorithm>
#include <array>

#include "base/sat.h"
#include "intake/combatlog_fights.h"
#include "intake/combatlog_states.h"

namespace tickreel::combatlog {

namespace {

constexpr const char* kSource = "combatlogger";
constexpr std::int64_t kTickMs = 600;
// Checked for hits on the player: these kinds don't count as damage taken, even with a positive
// amount.
constexpr std::array<std::string_view, 7> kIgnoredHitsplats = {
    "CORRUPTION", "DISEASE", "HEAL", "CYAN_UP", "PRAYER_DRAIN", "SANITY_DRAIN", "SANITY_RESTORE"};

// Makes names comparable: a UTF-8 no-break space becomes a plain space and ASCII capitals become
// small letters. Other bytes stay as they are, so accented letters still differ by case.
std::string fold_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\xc2\xa0") == 0) {
            out += ' ';
            ++i;
        } else {
            char c = text[i];
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return out;
}

Event base_event(std::string_view type, std::int64_t ts, std::int64_t tick) {
    return Event{{"type", type}, {"ts", ts}, {"tick", tick}, {"source", kSource}};
}

// A region id holds y in its low 8 bits and x above them, so 12850 is (50, 50). 13107 at (51, 51)
// is a neighbour, as diagonals and the region itself count, while 13362 at (52, 50) is not.
bool neighbouring_regions(std::int64_t a, std::int64_t b) {
    std::int64_t dx = (a >> 8) - (b >> 8);
    std::int64_t dy = (a & 255) - (b & 255);
    return dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
}

void region_step(FollowedFile& file, std::int64_t region, std::int64_t tick, Events& events) {
    auto& game = file.game;
    // A jump to a region that doesn't touch the old one ends all targets; crossing a shared border
    // keeps them. This test and the next need the old region, so both come before it is
    // overwritten.
    if (game.region && !neighbouring_regions(*game.region, region)) end_targets(file, tick, events);
    bool changed = !game.region || *game.region != region;
    game.region = region;
    auto next = game::boss_region(region);
    std::int64_t ts = tick_time(file, tick);
    // Areas are compared by name, so moving between regions of one area gives no instance events.
    // In a change from one area to another, the leave event goes out before the enter event.
    bool same_area = game.area && next && game.area->name == next->name;
    if (!same_area) {
        if (!game.area && !next) return;
        auto previous = std::exchange(game.area, std::nullopt);
        if (previous) events.push_back(instance_event(false, region, *previous, ts));
        if (!next) return;
        events.push_back(instance_event(true, region, *next, ts));
        game.area = next;
    }
    if (changed && game.area->kind == "raid") {
        Event e = base_event("region", ts, tick);
        e["regionId"] = region;
        e["encounter"] = game.area->name;
        events.push_back(std::move(e));
    }
}

void handle_hitsplat(FollowedFile& file, const Hitsplat& hit, std::int64_t tick, Events& events) {
    // The player's hits on NPCs go to the fight record without an event, an amount of 0 included;
    // for hits on the player, zero amounts are dropped below.
    if (is_player(file, hit.source) && is_npc_key(hit.target)) {
        record_hit(file, hit.target, tick, tick_time(file, tick), hit.amount);
        return;
    }
    if (!is_player(file, hit.target)) return;
    if (std::find(kIgnoredHitsplats.begin(), kIgnoredHitsplats.end(), hit.hitsplat) != kIgnoredHitsplats.end()) return;
    if (hit.amount <= 0) return;
    add_damage_taken(file, tick, hit.amount);
    Event e = base_event("damage_taken", tick_time(file, tick), tick);
    e["amount"] = hit.amount;
    e["hitsplat"] = hit.hitsplat;
    events.push_back(std::move(e));
}

void handle_attack(FollowedFile& file, const AttackAnimation& attack, std::int64_t tick, Events& events) {
    if (attack.target && is_npc_key(attack.actor) && is_player(file, *attack.target)) {
        // Done before the attack event is added, so npc_target comes first in the list. Further
        // attacks by the same NPC add no second one, as set_target reports changes alone.
        set_target(file, attack.actor, true, tick, events);
        Event e = npc_event(file, "npc_attack", attack.actor, tick);
        e["anim"] = attack.animation;
        std::optional<std::string_view> style;
        if (!attack.extra) style = game::anim_style(attack.animation);
        e["style"] = style ? Event(std::string(*style)) : Event(nullptr);
        events.push_back(std::move(e));
        return;
    }
    if (!is_player(file, attack.actor)) return;
    if (attack.target && is_npc_key(*attack.target)) record_attack(file, *attack.target, tick);
    Event e = base_event("attack", tick_time(file, tick), tick);
    e["anim"] = attack.animation;
    e["target"] = attack.target ? Event(*attack.target) : Event(nullptr);
    events.push_back(std::move(e));
}

void handle_death(FollowedFile& file, const Dies& dies, std::int64_t tick, Events& events) {
    if (is_npc_key(dies.name)) {
        file.npcLines.push_back({NpcLine::Kind::Dies, dies.name, {}, tick});
        return;
    }
    if (!is_player(file, dies.name)) return;
    Event e = base_event("player_death", tick_time(file, tick), tick);
    // Built from file number and tick alone, so reading the same line again gives the same id:
    // file 1700 and tick 512 give "cl:1700:death:512".
    e["sourceId"] = "cl:" + std::to_string(file.number) + ":death:" + std::to_string(tick);
    events.push_back(std::move(e));
    end_targets(file, tick + 1, events);
}

}  // namespace

std::int64_t tick_time(const FollowedFile& file, std::int64_t tick) {
    const auto& anchors = file.anchors;
    // Without anchors every tick gets the last read time, or 0. Otherwise a tick outside the
    // anchors is counted from the nearest one at 600 ms a tick, and one between two anchors is
    // placed by the span around it.
    if (anchors.empty()) return file.lastReadMs.value_or(0);
    auto after = std::lower_bound(anchors.begin(), anchors.end(), tick,
                                  [](const TickAnchor& a, std::int64_t t) { return a.tick < t; });
    // Ticks and times come from the file: any of them may be far out, so the sums saturate.
    const auto ticks_ms = [](std::int64_t ticks) { return sat_mul<std::int64_t>(ticks, kTickMs); };
    if (after == anchors.begin()) {
        return after->tick == tick ? after->ms : sat_sub(after->ms, ticks_ms(sat_sub(after->tick, tick)));
    }
    if (after == anchors.end()) {
        const auto& last = anchors.back();
        return sat_add(last.ms, ticks_ms(sat_sub(tick, last.tick)));
    }
    const auto& before = *(after - 1);
    if (after->tick == tick) return after->ms;
    // A span at most 30 s longer than its ticks need is shared out evenly: with tick 100 at 0 ms
    // and tick 200 at 70,000 ms, tick 150 falls at 35,000. With tick 200 at 200,000 ms, past the
    // limit of 90,000, it counts back from there: 200,000 - 50 * 600 = 170,000. span_ticks can't
    // be 0, as before.tick < tick < after.tick.
    const std::int64_t span_ms = sat_sub(after->ms, before.ms);
    const std::int64_t span_ticks = sat_sub(after->tick, before.tick);
    // The share of the span that `tick` has gone, in 128-bit: span_ms * ticks alone may pass 64 bits.
    if (span_ms <= sat_add<std::int64_t>(ticks_ms(span_ticks), 30'000))
        return sat_add(before.ms, static_cast<std::int64_t>(static_cast<__int128>(span_ms) * sat_sub(tick, before.tick) /
                                                            span_ticks));
    return sat_sub(after->ms, ticks_ms(sat_sub(after->tick, tick)));
}

bool is_player(const FollowedFile& file, std::string_view text) {
    if (!file.loggedInPlayer) return false;
    return fold_name(*file.loggedInPlayer) == fold_name(text);
}

// Reads the number before the first dash: "8061-1234" and "+8061-1234" both give 8061. A key
// without a dash, with nothing before it or with another character there gives nothing.
std::optional<std::uint32_t> npc_id_of_key(std::string_view key) {
    auto dash = key.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto text = key.substr(0, dash);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Ten digits are the most a 32-bit id can have, and they keep value below 10^10, so the 64-bit
    // sum can't overflow before the range test below.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 4294967295u) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The key is kept as written even when no id can be read from it; npcId and name are then null. An
// id without a known name leaves just the name null.
Event npc_event(const FollowedFile& file, std::string_view type, std::string_view key, std::int64_t tick) {
    Event e = base_event(type, tick_time(file, tick), tick);
    e["npc"] = key;
    auto id = npc_id_of_key(key);
    std::optional<std::string_view> name = id ? game::npc_name(*id) : std::nullopt;
    e["npcId"] = id ? Event(*id) : Event(nullptr);
    e["name"] = name ? Event(std::string(*name)) : Event(nullptr);
    return e;
}

void set_target(FollowedFile& file, const std::string& key, bool on, std::int64_t tick, Events& events) {
    auto& targets = file.game.targets;
    bool changed = on ? targets.insert(key).second : targets.erase(key) > 0;
    if (!changed) return;
    Event e = npc_event(file, "npc_target", key, tick);
    e["on"] = on;
    events.push_back(std::move(e));
}

void end_targets(FollowedFile& file, std::int64_t tick, Events& events) {
    auto targets = std::exchange(file.game.targets, {});
    for (const auto& key : targets) {
        Event e = npc_event(file, "npc_target", key, tick);
        e["on"] = false;
        events.push_back(std::move(e));
    }
}

void handle_line(FollowedFile& file, const CombatLine& line, Events& events) {
    const std::int64_t t = line.tick;
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, LoggedIn>) {
                file.loggedInPlayer = kind.name;
            } else if constexpr (std::is_same_v<K, Hitsplat>) {
                handle_hitsplat(file, kind, t, events);
            } else if constexpr (std::is_same_v<K, AttackAnimation>) {
                handle_attack(file, kind, t, events);
            } else if constexpr (std::is_same_v<K, TargetChange>) {
                // The NPC's new target decides: the player switches its mark on, while anyone
                // else, or a player not yet known from a login line, switches it off.
                if (is_npc_key(kind.source)) set_target(file, kind.source, is_player(file, kind.target), t, events);
            } else if constexpr (std::is_same_v<K, Prayers>) {
                if (is_player(file, kind.name)) update_state(file, "prayers", prayers_state(kind), t, events);
            } else if constexpr (std::is_same_v<K, Equipment>) {
                if (is_player(file, kind.name)) update_state(file, "equipment", equipment_state(kind), t, events);
            } else if constexpr (std::is_same_v<K, SpecialAttack>) {
                if (is_player(file, kind.name)) update_state(file, "spec", spec_state(kind), t, events);
            } else if constexpr (std::is_same_v<K, Inventory>) {
                if (is_player(file, kind.name)) update_state(file, "inventory", inventory_state(kind), t, events);
            } else if constexpr (std::is_same_v<K, Dies>) {
                handle_death(file, kind, t, events);
            } else if constexpr (std::is_same_v<K, Stats>) {
                if (is_player(file, kind.name)) set_stats(file, kind);
            } else if constexpr (std::is_same_v<K, PlayerRegion>) {
                if (kind.regionId >= 0) region_step(file, kind.regionId, t, events);
            } else if constexpr (std::is_same_v<K, Despawned>) {
                file.npcLines.push_back({NpcLine::Kind::Despawned, kind.name, {}, t});
            } else if constexpr (std::is_same_v<K, NpcChanged>) {
                file.npcLines.push_back({NpcLine::Kind::NpcChanged, kind.from, kind.to, t});
            } else if constexpr (std::is_same_v<K, FightStart>) {
                events.push_back(npc_event(file, "room_start", kind.npc, t));
            }
        },
        line.kind);
}

void apply_history_line(FollowedFile& file, const CombatLine& line) {
    if (const auto* region = std::get_if<PlayerRegion>(&line.kind)) {
        if (region->regionId < 0) return;
        // Set directly, because region_step would add instance events and could end targets. A
        // region outside the boss areas clears the area.
        file.game.region = region->regionId;
        file.game.area = game::boss_region(region->regionId);
        return;
    }
    bool sets_state = std::holds_alternative<LoggedIn>(line.kind) || std::holds_alternative<Prayers>(line.kind) ||
                      std::holds_alternative<Equipment>(line.kind) ||
                      std::holds_alternative<SpecialAttack>(line.kind) ||
                      std::holds_alternative<Inventory>(line.kind) || std::holds_alternative<Stats>(line.kind);
    if (!sets_state) return;
    // handle_line needs a list to fill; throwing it away keeps old state changes from being
    // reported as new.
    Events scratch;
    handle_line(file, line, scratch);
}

// Tells which piece of state a line replaces, by the names handle_line gives update_state, plus
// "region". Login and stats lines get no key, although apply_history_line applies them. The answer
// depends on the player known at the time of the call.
std::optional<std::string_view> history_key(const FollowedFile& file, const CombatLine& line) {
    if (const auto* p = std::get_if<Prayers>(&line.kind))
        return is_player(file, p->name) ? std::optional("prayers") : std::nullopt;
    if (const auto* e = std::get_if<Equipment>(&line.kind))
        return is_player(file, e->name) ? std::optional("equipment") : std::nullopt;
    if (const auto* s = std::get_if<SpecialAttack>(&line.kind))
        return is_player(file, s->name) ? std::optional("spec") : std::nullopt;
    if (const auto* i = std::get_if<Inventory>(&line.kind))
        return is_player(file, i->name) ? std::optional("inventory") : std::nullopt;
    if (const auto* r = std::get_if<PlayerRegion>(&line.kind))
        return r->regionId >= 0 ? std::optional("region") : std::nullopt;
    return std::nullopt;
}

Event instance_event(bool in_instance, std::int64_t region_id, const game::Area& area, std::int64_t ts) {
    return Event{{"type", "instance"},     {"ts", ts},          {"inInstance", in_instance}, {"regionId", region_id},
                 {"encounter", area.name}, {"kind", area.kind}, {"source", kSource}};
}

Event resumed_event(std::int64_t region_id, const game::Area& area, std::int64_t ts) {
    Event e = instance_event(true, region_id, area, ts);
    e["resumed"] = true;
    return e;
}

// Works on a copy, in which the fields set here replace fields of the same name. A value that
// isn't an object comes back unchanged, without type or time, and tick is added just when one is
// given.
Event state_event(std::string_view type, const Event& object, std::int64_t ts, std::optional<std::int64_t> tick) {
    if (!object.is_object()) return object;
    Event e = object;
    e["type"] = type;
    e["ts"] = ts;
    if (tick) e["tick"] = *tick;
    e["source"] = kSource;
    return e;
}

}  // namespace tickreel::combatlog
