/*
 * Reads fields out of loosely shaped events and finds events by time, tick or boss name. The field
 * readers answer none, or false, for a missing member or one of the wrong type, so the lookups
 * above them need no shape checks of their own. Lookups walk the per-type lists of the index and
 * count on their time order, several of them from the newest backwards. The event pointers they
 * return belong to the indexed events and last only as long as those do.
 */
#include "pvm/lookups.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/sat.h"
#include "game/bosses.h"
#include "state/storage/event_journal.h"

namespace tickreel::pvm {

namespace {

const Event* member(const Event& event, std::string_view key) {
    if (!event.is_object()) return nullptr;
    auto it = event.find(key);
    return it == event.end() ? nullptr : &*it;
}

// Subtracting as unsigned gives the right distance even between the smallest and largest values,
// where a signed difference would overflow.
std::uint64_t distance_between(std::int64_t a, std::int64_t b) {
    return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                  : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

}  // namespace

std::optional<std::int64_t> whole_field(const Event& event, std::string_view key) {
    const Event* v = member(event, key);
    // A number written as 5.0 is a float and is refused, even though its value is whole.
    if (v == nullptr || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        // Beyond the signed range the value is refused; a plain cast would turn it negative.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
}

std::optional<double> number_field(const Event& event, std::string_view key) {
    const Event* v = member(event, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// The number 1 or the text "true" doesn't count, only the JSON boolean.
bool is_true(const Event& event, std::string_view key) {
    const Event* v = member(event, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::string npc_name(const Event& event) {
    if (auto name = string_field(event, "name")) return *name;
    if (auto id = whole_field(event, "npcId")) return "NPC " + std::to_string(*id);
    return "NPC";
}

bool names_overlap(std::string_view a, std::string_view b) {
    // An empty text is contained in every other, so without this test a missing name would match
    // any boss.
    if (a.empty() || b.empty()) return false;
    return a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos;
}

std::string boss_key_of(const Event& event, std::string_view key) {
    return game::boss_key(string_field(event, key).value_or(""));
}

TickRows tick_rows(const EventIndex& index, std::int64_t from, std::int64_t to) {
    TickRows rows;
    for (const Event* e : events_between(index, "tick", from, to)) {
        // Time order, so a later event of the same tick replaces the earlier.
        if (auto tick = whole_field(*e, "tick")) rows[*tick] = e;
    }
    return rows;
}

const Event* inventory_before(const EventIndex& index, std::int64_t t) {
    auto list =
        events_between(index, "inventory", std::numeric_limits<std::int64_t>::min(), sat_sub<std::int64_t>(t, 1));
    // The search ends at `t` - 1, so an inventory stamped exactly `t` is not "before".
    return list.empty() ? nullptr : list.back();
}

const Event* state_at(const EventIndex& index, std::string_view type, std::int64_t tick, std::int64_t t) {
    auto list = events_between(index, type, std::numeric_limits<std::int64_t>::min(), sat_add<std::int64_t>(t, 300));
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const Event& e = **it;
        const std::int64_t ts = storage::event_ts(e);
        auto event_tick = whole_field(e, "tick");
        // Within a minute of `t` the tick decides, otherwise the time does. For tick 500 at
        // 100,000, an event at 100,200 is in force with tick 500, but not with tick 501 or with no
        // tick. Further away tick numbers aren't compared, so an old event with a higher tick
        // still counts. The 300 ms added to the search lets in events stamped slightly late.
        const bool in_force = event_tick && within(ts, t, 60'000) ? *event_tick <= tick : ts <= t;
        if (in_force) return &e;
    }
    return nullptr;
}

std::optional<Hp> hp_at_tick(const TickRows& rows, std::int64_t tick) {
    auto it = rows.find(tick);
    if (it == rows.end()) return std::nullopt;
    auto hp = whole_field(*it->second, "hp");
    auto max_hp = whole_field(*it->second, "maxHp");
    // A maximum of zero or less is refused, so callers can divide by it; current hitpoints of 0
    // are valid.
    if (!hp || !max_hp || *max_hp <= 0) return std::nullopt;
    return Hp{*hp, *max_hp};
}

std::optional<std::string_view> over_time_name(std::string_view kind) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNames = {
        {{"POISON", "Poison"}, {"VENOM", "Venom"}, {"BLEED", "Bleed"}, {"BURN", "Burn"}, {"DOOM", "Doom"}}};
    for (auto [k, name] : kNames)
        if (k == kind) return name;
    return std::nullopt;
}

bool is_over_time_hit(const Event& event) {
    auto kind = string_field(event, "hitsplat");
    return kind && over_time_name(*kind);
}

// Starts from the kill counts and gives each one at most one kill, so a kill without a count is
// left out. The result follows the order of the counts.
std::vector<const Event*> kills_of_boss(const EventIndex& index, std::string_view boss_key) {
    auto kills = events_of_type(index, "npc_kill");
    std::vector<bool> used(kills.size(), false);
    std::vector<const Event*> out;
    for (const Event* count : events_of_type(index, "boss_kc")) {
        if (boss_key_of(*count, "boss") != boss_key) continue;
        const std::int64_t t = storage::event_ts(*count);
        std::optional<std::size_t> match, fallback;
        for (std::size_t i = kills.size(); i-- > 0;) {
            const std::int64_t d = sat_sub(t, storage::event_ts(*kills[i]));
            // Kills more than 2 s after the count, or already paired with an earlier count, are
            // passed over while the walk goes on to older ones.
            if (d < -2'000 || used[i]) continue;
            // The walk goes from newest to oldest, so all that remain are older still.
            if (d > 18'000) break;
            if (names_overlap(boss_key_of(*kills[i], "name"), boss_key)) {
                match = i;
                break;
            }
            // The newest unused kill at most 6 s before the count stands in when no name fits. For
            // a count at 100,000, a matching kill at 90,000 is preferred over another name at
            // 96,000; without it the latter is taken, but one at 93,000 would not be.
            if (!fallback && d <= 6'000) fallback = i;
        }
        auto chosen = match ? match : fallback;
        if (!chosen) continue;
        used[*chosen] = true;
        out.push_back(kills[*chosen]);
    }
    return out;
}

KillDistance event_distance(std::int64_t t, const std::optional<std::string>& wanted_key, const Event& event) {
    // The mismatch stays 1 for every event when no key is wanted, so it then has no influence.
    KillDistance d{distance_between(storage::event_ts(event), t), 1};
    if (wanted_key && names_overlap(boss_key_of(event, "name"), *wanted_key)) d.mismatch = 0;
    return d;
}

const Event* find_kill_event(const EventIndex& index, const std::optional<std::string>& kill_id, std::int64_t t,
                             const std::optional<std::string>& wanted_key) {
    if (kill_id) {
        for (const Event* e : events_of_type(index, "npc_kill"))
            if (string_field(*e, "killId") == kill_id) return e;
    }
    const Event* best = nullptr;
    KillDistance best_d;
    for (const Event* e :
         events_between(index, "npc_kill", sat_sub<std::int64_t>(t, 2'000), sat_add<std::int64_t>(t, 2'000))) {
        const KillDistance d = event_distance(t, wanted_key, *e);
        // Distance comes first and the name only settles ties: another boss 300 ms away beats the
        // wanted one at 500 ms. On a full tie the earlier in the list stays.
        if (best == nullptr || std::pair(d.distance, d.mismatch) < std::pair(best_d.distance, best_d.mismatch)) {
            best = e;
            best_d = d;
        }
    }
    return best;
}

bool within(std::int64_t a, std::int64_t b, std::int64_t limit) {
    // Both ends are included, and saturating keeps the bounds from wrapping near the limits of the
    // type.
    return a >= sat_sub(b, limit) && a <= sat_add(b, limit);
}

}  // namespace tickreel::pvm
