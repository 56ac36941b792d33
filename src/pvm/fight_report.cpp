/*
 * Builds the figures for one kill from the kill event itself and from an index of the events
 * around it. The fight start is settled first, because the time and tick bounds of the other
 * lookups come from it, and without it there is no report. Each figure is then gathered on its
 * own, and one that can't be found stays empty without spoiling the rest. The index has to reach
 * from some seconds before the fight to 18 s after the kill for the lookups to be complete.
 */
#include "pvm/fight_report.h"

#include <algorithm>

#include "base/sat.h"
#include "game/bosses.h"
#include "pvm/supplies.h"
#include "state/storage/event_journal.h"

namespace tickreel::pvm {

namespace {

// The count may arrive before or after the kill: for a kill at 100,000 it is looked for from
// 98,000 to 118,000. The first one whose boss overlaps the key wins. kills_of_boss pairs the two
// with the same limits seen from the count's side, so change them together.
const Event* matched_kill_count(const EventIndex& index, std::int64_t ts, std::string_view key) {
    for (const Event* e :
         events_between(index, "boss_kc", sat_sub<std::int64_t>(ts, 2'000), sat_add<std::int64_t>(ts, 18'000))) {
        if (names_overlap(boss_key_of(*e, "boss"), key)) return e;
    }
    return nullptr;
}

// No "stats" object means the damage is unknown, while a single missing or non-whole figure inside
// it reads as 0.
std::optional<FightDamage> damage_of(const Event& kill) {
    auto stats = kill.find("stats");
    if (stats == kill.end() || !stats->is_object()) return std::nullopt;
    auto whole = [&](const char* key) { return whole_field(*stats, key).value_or(0); };
    return FightDamage{whole("damage"), whole("damageTaken"), whole("hits"),
                       whole("misses"), whole("maxHit"),      number_field(*stats, "dps").value_or(0.0)};
}

FightSupplies merged_supplies(const std::vector<SupplyItem>& found) {
    FightSupplies out;
    for (const auto& item : found) {
        // The potion flag is part of the match, so food and doses are never summed into one entry
        // even under the same name.
        auto same = std::find_if(out.items.begin(), out.items.end(),
                                 [&](const SupplyUse& u) { return u.name == item.name && u.potion == item.potion; });
        if (same == out.items.end()) {
            out.items.push_back(SupplyUse{item.name, item.qty, item.potion});
        } else {
            same->qty = sat_add(same->qty, item.qty);
        }
    }
    // Largest quantity first, then by name, so equal quantities don't depend on the order they
    // were found in.
    std::stable_sort(out.items.begin(), out.items.end(), [](const SupplyUse& a, const SupplyUse& b) {
        return a.qty != b.qty ? a.qty > b.qty : a.name < b.name;
    });
    for (const auto& u : out.items) {
        std::int64_t& sum = u.potion ? out.doses : out.food;
        sum = sat_add(sum, u.qty);
    }
    return out;
}

std::optional<FightSupplies> supplies_of(const EventIndex& index, const TickRows& rows, std::int64_t start,
                                         std::int64_t ts) {
    const std::int64_t w = sat_sub<std::int64_t>(start, 3'600);
    // With no inventory event before or during the window nothing can be said about supplies,
    // which is none and not an empty list of zero used.
    if (inventory_before(index, w) == nullptr && events_between(index, "inventory", w, ts).empty()) return std::nullopt;
    return merged_supplies(supplies_used(index, rows, w, ts));
}

// An overhead that isn't a string, JSON null included, counts as unknown.
std::optional<std::string> overhead_of(const Event* prayers) {
    if (prayers == nullptr || !prayers->is_object()) return std::nullopt;
    auto it = prayers->find("overhead");
    if (it == prayers->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> prayer_switches(const EventIndex& index, const FightStart& f, std::int64_t ts) {
    // The prayers in force just before the fight, so that a switch made on its first tick is
    // counted.
    const Event* before =
        state_at(index, "prayers", sat_sub<std::int64_t>(f.start_tick, 1), sat_sub<std::int64_t>(f.start_ms, 600));
    std::vector<const Event*> during;
    for (const Event* e :
         events_between(index, "prayers", sat_sub<std::int64_t>(f.start_ms, 300), sat_add<std::int64_t>(ts, 300))) {
        auto tick = whole_field(*e, "tick");
        // The time bounds are 300 ms wider than the fight; a tick, when there is one, makes the
        // exact cut. Events without a tick are taken on time alone.
        if (!tick || (*tick >= f.start_tick && *tick <= f.tick)) during.push_back(e);
    }
    if (during.empty() && before == nullptr) return std::nullopt;
    auto last = overhead_of(before);
    std::int64_t count = 0;
    for (const Event* e : during) {
        auto overhead = overhead_of(e);
        if (!overhead) continue;
        // Unknown overheads are passed over and don't reset `last`. From melee before the fight,
        // the run melee, magic, unknown, magic, melee gives 2 switches. With nothing known before,
        // the first overhead only sets `last`.
        if (last && *last != *overhead) ++count;
        last = std::move(overhead);
    }
    return count;
}

}  // namespace

std::optional<FightStart> fight_start(const Event& kill) {
    auto tick = whole_field(kill, "tick");
    auto start_tick = whole_field(kill, "fightStartTick");
    if (!tick || !start_tick || *tick < *start_tick) return std::nullopt;
    const std::int64_t ts = storage::event_ts(kill);
    FightStart f{*tick, *start_tick, 0, std::nullopt};
    if (auto start_ts = whole_field(kill, "fightStartTs"); start_ts && *start_ts <= ts) f.start_ts = start_ts;
    // `start_ts` stays empty when the start is only estimated here, so a reader of the report can
    // tell the two apart. The saturating steps keep extreme ticks from overflowing.
    f.start_ms = f.start_ts ? *f.start_ts : sat_sub(ts, sat_mul(sat_sub(*tick, *start_tick), kTickMs));
    return f;
}

std::optional<FightReport> fight_of_kill(const EventIndex& index, const Event& kill) {
    auto f = fight_start(kill);
    if (!f) return std::nullopt;
    FightReport r;
    r.ts = storage::event_ts(kill);
    r.tick = f->tick;
    r.start_tick = f->start_tick;
    r.start_ts = f->start_ts;
    r.name = string_field(kill, "name").value_or(npc_name(kill));
    r.boss_key = game::boss_key(r.name);
    r.uptime = weapons_used(index, r.ts, f->start_ms, f->start_tick, f->tick);
    // Starts 5 s earlier than the window supplies_of searches, so that rows from before its first
    // events are there too.
    const auto rows = tick_rows(index, sat_sub<std::int64_t>(f->start_ms, 8'600), sat_add<std::int64_t>(r.ts, 2'000));
    r.damage = damage_of(kill);
    r.supplies = supplies_of(index, rows, f->start_ms, r.ts);
    r.kill_id = string_field(kill, "killId");
    if (const Event* count = matched_kill_count(index, r.ts, r.boss_key)) {
        r.kc = whole_field(*count, "kc");
        // A zero or negative duration is treated as no timer.
        if (auto secs = number_field(*count, "duration"); secs && *secs > 0) r.game_secs = secs;
    }
    // A kill on the very tick the fight began counts as 1 tick, so the length is never zero; ticks
    // 100 to 150 give 50.
    r.ticks = std::max<std::int64_t>(sat_sub(f->tick, f->start_tick), 1);
    r.prayer_switches = prayer_switches(index, *f, r.ts);
    return r;
}

}  // namespace tickreel::pvm
