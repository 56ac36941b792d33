#include "pvm/death_recap.h"

#include "base/sat.h"
#include "pvm/fight_json.h"
#include "pvm/journal_window.h"
#include "pvm/supplies.h"
#include "state/event_journal.h"

namespace tickreel::pvm {

namespace {

constexpr std::int64_t kDeathSearchMs = 10'000;
constexpr std::int64_t kTickSearchMs = 3'000;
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
        const std::int64_t ts = state::event_ts(*e);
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

std::optional<DeathTick> death_tick(const EventIndex& index, std::int64_t death_ms) {
    const Event* death = nearest(
        events_between(index, "player_death", sat_sub(death_ms, kDeathSearchMs), sat_add(death_ms, kDeathSearchMs)),
        death_ms, [](const Event& e) { return string_field(e, "source") == "combatlogger" && whole_field(e, "tick"); });
    if (death != nullptr) return DeathTick{*whole_field(*death, "tick"), state::event_ts(*death), true};
    const Event* row =
        nearest(events_between(index, "tick", sat_sub(death_ms, kTickSearchMs), sat_add(death_ms, kTickSearchMs)),
                death_ms, [](const Event&) { return true; });
    if (row == nullptr) return std::nullopt;
    auto tick = whole_field(*row, "tick");
    if (!tick) return std::nullopt;
    return DeathTick{*tick, state::event_ts(*row), false};
}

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
    row.ts = known != c.rows.end() ? state::event_ts(*known->second)
                                   : sat_sub(c.death.ts, sat_mul(sat_sub(c.death.tick, i), kTickMs));
    row.before = sat_sub(c.death.tick, i);
    fill_hits(c, row);
    const Event* prayers = state_at(c.index, "prayers", i, row.ts);
    if (prayers != nullptr) {
        row.overhead = string_field(*prayers, "overhead");
        row.prayers = active_prayers(*prayers);
    }
    const bool direct_hit =
        std::any_of(row.hits.begin(), row.hits.end(), [](const RecapHit& h) { return !h.over_time; });
    if (direct_hit) {
        if (auto attackers = npc_attacks(c.index, i, row.ts, c.from, c.to)) {
            row.from = std::move(attackers->from);
            row.style = std::move(attackers->style);
        }
        if (auto v = verdict(prayers, row.style)) row.protection = std::string(*v);
    }
    row.hp = hp_at_tick(c.rows, i);
    for (const auto& item : c.supplies)
        if (item.tick == i) row.consumed.push_back(SupplyUse{item.name, item.qty, item.potion});
    return row;
}

void write_row(json::TextWriter& w, const RecapRow& row) {
    using namespace json_body;
    w.begin_object();
    write_i64(w, "tick", row.tick);
    write_i64(w, "ts", row.ts);
    write_i64(w, "before", row.before);
    w.key("hits");
    w.begin_array();
    for (const auto& hit : row.hits) {
        w.begin_object();
        write_i64(w, "amount", hit.amount);
        write_str(w, "hitsplat", hit.hitsplat);
        write_opt_string(w, "overTime", hit.over_time);
        w.end_object();
    }
    w.end_array();
    write_from(w, row.from);
    write_opt_string(w, "style", row.style);
    write_opt_string(w, "protection", row.protection);
    write_opt_i64(w, "hp", row.hp ? std::optional(row.hp->hp) : std::nullopt);
    write_opt_i64(w, "maxHp", row.hp ? std::optional(row.hp->max_hp) : std::nullopt);
    if (row.prayers) {
        write_str_list(w, "prayers", *row.prayers);
    } else {
        write_null(w, "prayers");
    }
    write_opt_string(w, "overhead", row.overhead);
    w.key("attacks");
    w.begin_array();
    for (const auto& a : row.attacks) {
        w.begin_object();
        write_str(w, "name", a.name);
        write_opt_string(w, "style", a.style);
        w.end_object();
    }
    w.end_array();
    write_supply_items(w, "consumed", row.consumed);
    w.end_object();
}

}  // namespace

std::expected<DeathRecap, std::string> death_recap(std::span<const Event> events, std::int64_t death_ms) {
    const auto index = state::index_events_by_type(events);
    const auto death = death_tick(index, death_ms);
    if (!death) return std::unexpected(kNoTicksAroundDeath);
    const std::int64_t from = sat_sub(death->ts, kWindowBeforeMs);
    const std::int64_t to = sat_add(death->ts, kWindowAfterMs);
    const auto rows = tick_rows(index, from, to);
    const auto supplies = supplies_used(index, rows, from, to);
    const RecapContext context{index, rows, *death, from, to, supplies};
    DeathRecap recap{death->tick, death->ts, death->from_combat_log, {}};
    for (std::int64_t back = kRecapTicks - 1; back >= 0; --back)
        recap.rows.push_back(recap_row(context, sat_sub(death->tick, back)));
    return recap;
}

std::expected<DeathRecap, Refusal> answer_death_query(const PvmParts& parts, std::int64_t ts,
                                                      const std::optional<std::string>& kept) {
    std::vector<Event> events;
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
    if (!recap) return std::unexpected(Refusal{404, recap.error()});
    return std::move(*recap);
}

std::string death_recap_json(const DeathRecap& recap) {
    json::TextWriter w;
    w.begin_object();
    w.key("death");
    w.begin_object();
    json_body::write_i64(w, "tick", recap.tick);
    json_body::write_i64(w, "ts", recap.ts);
    json_body::write_str(w, "basis", recap.from_combat_log ? "combatlogger" : "nearest");
    w.end_object();
    w.key("rows");
    w.begin_array();
    for (const auto& row : recap.rows) write_row(w, row);
    w.end_array();
    w.end_object();
    return w.take();
}

}  // namespace tickreel::pvm
