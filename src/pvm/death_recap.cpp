/*
 * Rebuilds the last ten ticks before a death from recorded events and writes them as JSON.
 * answer_death_query takes the events from a saved replay or the live journal, and death_recap
 * fixes the death's tick, gathers the events around it and has recap_row fill one row per tick.
 * Those steps share a RecapContext, which refers to locals of death_recap. The record_fields
 * overloads declare the JSON keys and their order for write_record.
 */
#include "pvm/death_recap.h"

#include "base/sat.h"
#include "json/fields.h"
#include "pvm/fight_json.h"
#include "pvm/journal_window.h"
#include "pvm/supplies.h"
#include "state/storage/event_journal.h"

namespace tickreel::pvm {

using json_text::Field;
using json_text::Written;

// The std::type_identity argument carries no data and just selects the overload for a type. The
// order of the tuple is the order of the keys.
constexpr auto record_fields(std::type_identity<RecapHit>) {
    return std::tuple{Field{"amount", &RecapHit::amount}, Field{"hitsplat", &RecapHit::hitsplat},
                      Field{"overTime", &RecapHit::over_time}};
}

constexpr auto record_fields(std::type_identity<RecapAttack>) {
    return std::tuple{Field{"name", &RecapAttack::name}, Field{"style", &RecapAttack::style}};
}

constexpr auto record_fields(std::type_identity<RecapRow>) {
    return std::tuple{
        Field{"tick", &RecapRow::tick},
        Field{"ts", &RecapRow::ts},
        Field{"before", &RecapRow::before},
        Field{"hits", &RecapRow::hits},
        Written<RecapRow>{"from", [](json::TextWriter& w, std::string_view, const RecapRow& r) { write_from(w, r.from); }},
        Field{"style", &RecapRow::style},
        Field{"protection", &RecapRow::protection},
        Field{"hp", &RecapRow::hp},
        Field{"maxHp", &RecapRow::max_hp},
        Field{"prayers", &RecapRow::prayers},
        Field{"overhead", &RecapRow::overhead},
        Field{"attacks", &RecapRow::attacks},
        Written<RecapRow>{"consumed", [](json::TextWriter& w, std::string_view key, const RecapRow& r) {
                              write_supply_items(w, key, r.consumed);
                          }},
    };
}

// The recap's first three members are written together as one nested "death" object, which takes a
// hand-written entry instead of a plain Field.
constexpr auto record_fields(std::type_identity<DeathRecap>) {
    return std::tuple{
        Written<DeathRecap>{"death",
                            [](json::TextWriter& w, std::string_view key, const DeathRecap& d) {
                                w.key(key);
                                w.begin_object();
                                json_text::write_i64(w, "tick", d.tick);
                                json_text::write_i64(w, "ts", d.ts);
                                json_text::write_str(w, "basis", d.from_combat_log ? "combatlogger" : "nearest");
                                w.end_object();
                            }},
        Field{"rows", &DeathRecap::rows},
    };
}

namespace {

constexpr std::int64_t kDeathSearchMs = 10'000;
constexpr std::int64_t kTickSearchMs = 3'000;
// The rows reach nine ticks back, 5.4 s at 600 ms a tick, so this window holds events from well
// before the first row, which the attacker and supply lookups are also given.
constexpr std::int64_t kWindowBeforeMs = 15'200;
constexpr std::int64_t kWindowAfterMs = 5'000;
constexpr std::int64_t kRecapTicks = 10;
constexpr std::int64_t kTargetingLookbackMs = 600'000;

// The nearest event to `t` (the earliest of equally near ones) among those `usable` lets through.
template <typename Usable>
const Event* nearest(std::span<const Event* const> events, std::int64_t t, Usable usable) {
    const Event* best = nullptr;
    std::uint64_t best_d = 0;
    for (const Event* e : events) {
        if (!usable(*e)) continue;
        const std::int64_t ts = storage::event_ts(*e);
        const std::uint64_t d = ts >= t ? static_cast<std::uint64_t>(ts) - static_cast<std::uint64_t>(t)
                                        : static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(ts);
        if (best == nullptr || d < best_d) {
            best = e;
            best_d = d;
        }
    }
    return best;
}

struct DeathTick {
    std::int64_t tick = 0;
    std::int64_t ts = 0;
    bool from_combat_log = false;
};

// A combat log death with a whole tick is preferred, even when a tick row lies nearer. Failing
// that, the nearest tick row within 3 s stands in. If that one row has no whole tick, there is no
// answer, and no other row is tried.
std::optional<DeathTick> death_tick(const EventIndex& index, std::int64_t death_ms) {
    const Event* death = nearest(
        events_between(index, "player_death", sat_sub(death_ms, kDeathSearchMs), sat_add(death_ms, kDeathSearchMs)),
        death_ms, [](const Event& e) { return string_field(e, "source") == "combatlogger" && whole_field(e, "tick"); });
    if (death != nullptr) return DeathTick{*whole_field(*death, "tick"), storage::event_ts(*death), true};
    const Event* row =
        nearest(events_between(index, "tick", sat_sub(death_ms, kTickSearchMs), sat_add(death_ms, kTickSearchMs)),
                death_ms, [](const Event&) { return true; });
    if (row == nullptr) return std::nullopt;
    auto tick = whole_field(*row, "tick");
    if (!tick) return std::nullopt;
    return DeathTick{*tick, storage::event_ts(*row), false};
}

// Holds references, so it must not outlive the index, rows, death and supplies it was built from.
struct RecapContext {
    const EventIndex& index;
    const TickRows& rows;
    const DeathTick& death;
    std::int64_t from = 0;
    std::int64_t to = 0;
    const std::vector<SupplyItem>& supplies;
};

std::vector<std::string> active_prayers(const Event& prayers) {
    std::vector<std::string> out;
    auto active = prayers.find("active");
    if (active == prayers.end() || !active->is_array()) return out;
    for (const auto& p : *active)
        if (p.is_string()) out.push_back(p.get<std::string>());
    return out;
}

// The time window narrows the events and the tick number then decides, so an event without a whole
// tick lands in no row. A missing amount is kept as 0 and a missing hitsplat as an empty name.
void fill_hits(const RecapContext& c, RecapRow& row) {
    for (const Event* e : events_between(c.index, "damage_taken", c.from, c.to)) {
        if (whole_field(*e, "tick") != row.tick) continue;
        RecapHit hit{whole_field(*e, "amount").value_or(0), string_field(*e, "hitsplat").value_or(""), std::nullopt};
        if (auto name = over_time_name(hit.hitsplat)) hit.over_time = std::string(*name);
        row.hits.push_back(std::move(hit));
    }
    for (const Event* e : events_between(c.index, "npc_attack", c.from, c.to))
        if (whole_field(*e, "tick") == row.tick) row.attacks.push_back({npc_name(*e), string_field(*e, "style")});
}

RecapRow recap_row(const RecapContext& c, std::int64_t i) {
    RecapRow row;
    row.tick = i;
    auto known = c.rows.find(i);
    // Without a recorded row the time is counted back from the death: with 600 ms ticks, a death
    // at tick 100 and 60,000 ms puts tick 97 at 58,200 ms.
    row.ts = known != c.rows.end() ? storage::event_ts(*known->second)
                                   : sat_sub(c.death.ts, sat_mul(sat_sub(c.death.tick, i), kTickMs));
    row.before = sat_sub(c.death.tick, i);
    fill_hits(c, row);
    const Event* prayers = state_at(c.index, "prayers", i, row.ts);
    // With no prayer state, `prayers` stays empty as an optional. A state without an active list
    // gives an empty list instead, so unknown and none stay apart.
    if (prayers != nullptr) {
        row.overhead = string_field(*prayers, "overhead");
        row.prayers = active_prayers(*prayers);
    }
    // Damage over time has no attack behind it on this tick, so attackers, style and the
    // protection verdict are worked out only when at least one other hit landed.
    const bool direct_hit =
        std::any_of(row.hits.begin(), row.hits.end(), [](const RecapHit& h) { return !h.over_time; });
    if (direct_hit) {
        if (auto attackers = npc_attacks(c.index, i, row.ts, c.from, c.to)) {
            row.from = std::move(attackers->from);
            row.style = std::move(attackers->style);
        }
        if (auto v = verdict(prayers, row.style)) row.protection = std::string(*v);
    }
    if (auto hp = hp_at_tick(c.rows, i)) {
        row.hp = hp->hp;
        row.max_hp = hp->max_hp;
    }
    for (const auto& item : c.supplies)
        if (item.tick == i) row.consumed.push_back(SupplyUse{item.name, item.qty, item.potion});
    return row;
}

}  // namespace

// The index points into `events`, which must stay in place until the rows are built. The recap
// itself holds its own copies and may outlive them.
std::expected<DeathRecap, std::string> death_recap(std::span<const Event> events, std::int64_t death_ms) {
    const auto index = storage::index_events_by_type(events);
    const auto death = death_tick(index, death_ms);
    if (!death) return std::unexpected(kNoTicksAroundDeath);
    const std::int64_t from = sat_sub(death->ts, kWindowBeforeMs);
    const std::int64_t to = sat_add(death->ts, kWindowAfterMs);
    const auto rows = tick_rows(index, from, to);
    const auto supplies = supplies_used(index, rows, from, to);
    const RecapContext context{index, rows, *death, from, to, supplies};
    DeathRecap recap{death->tick, death->ts, death->from_combat_log, {}};
    // Oldest first: a death at tick 100 gives rows 91 to 100. A row is added for each tick, even
    // one with no recorded events.
    for (std::int64_t back = kRecapTicks - 1; back >= 0; --back)
        recap.rows.push_back(recap_row(context, sat_sub(death->tick, back)));
    return recap;
}

std::expected<DeathRecap, Refusal> answer_death_query(const PvmParts& parts, std::int64_t ts,
                                                      const std::optional<std::string>& kept) {
    std::vector<Event> events;
    // An empty id means the live journal, just like none at all.
    if (kept && !kept->empty()) {
        auto found = kept::find_kept(*parts.library, *kept);
        if (!found) return std::unexpected(Refusal{404, ""});
        auto read = parts.caches->saved_fights.read_events(found->folder);
        if (!read) return std::unexpected(Refusal{404, kEventsUnreadable});
        events = std::move(*read);
    } else {
        // Everything a recap can reach: the death searched 10 s either side, its window, and the NPCs
        // targeting the player up to 10 minutes before.
        events = journal_window(*parts.journal, sat_sub(ts, kDeathSearchMs + kWindowBeforeMs + kTargetingLookbackMs),
                                sat_add(ts, kDeathSearchMs + kWindowAfterMs + 300));
    }
    auto recap = death_recap(events, ts);
    // The sentence from death_recap goes out as the body of a 404.
    if (!recap) return std::unexpected(Refusal{404, recap.error()});
    return std::move(*recap);
}

void write_death_recap(json::TextWriter& w, const DeathRecap& recap) { json_text::write_record(w, recap); }

std::string death_recap_json(const DeathRecap& recap) {
    json::TextWriter w;
    write_death_recap(w, recap);
    return w.take();
}

}  // namespace tickreel::pvm
