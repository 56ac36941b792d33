/*
 * Names the NPCs behind damage taken on a tick and judges the overhead prayer against a style.
 * npc_attacks collects the attacks whose tick distance fits, drops those the prayer covers when
 * others remain, and hands the rest to by_attack; with no fitting attack, by_targeting falls back
 * on recent targeting events. The functions read an EventIndex and keep no state between calls.
 */
#include "pvm/attackers.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "base/sat.h"
#include "state/storage/event_journal.h"

namespace tickreel::pvm {

namespace {

constexpr std::int64_t kTargetingLookbackMs = 600'000;
constexpr std::int64_t kLastSignMs = 60'000;
constexpr std::int64_t kLateMs = 300;

std::optional<std::string> style_text(const Event& e) {
    if (!e.is_object()) return std::nullopt;
    auto it = e.find("style");
    if (it == e.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An attack without a style can land 0 to 5 ticks later, melee 0 or 1, and another style string 1
// to 5. A ranged attack on tick 100 therefore fits damage on ticks 101 to 105 but not on 100; an
// attack without a whole tick fits nothing.
bool can_land(const Event& attack, std::int64_t tick) {
    auto attack_tick = whole_field(attack, "tick");
    if (!attack_tick) return false;
    const std::int64_t d = sat_sub(tick, *attack_tick);
    auto style = style_text(attack);
    if (!style) return d >= 0 && d <= 5;
    if (*style == "melee") return d == 0 || d == 1;
    return d >= 1 && d <= 5;
}

void add_name(std::vector<std::string>& names, std::unordered_set<std::string>& seen, std::string name) {
    if (seen.insert(name).second) names.push_back(std::move(name));
}

// Needs at least one candidate because it takes front(); npc_attacks calls it only then. The style
// survives only when all candidates agree: melee, melee, magic gives none.
std::optional<Attackers> by_attack(const std::vector<const Event*>& candidates) {
    Attackers out;
    std::unordered_set<std::string> seen;
    for (const Event* e : candidates) add_name(out.from.names, seen, npc_name(*e));
    out.style = string_field(*candidates.front(), "style");
    for (const Event* e : candidates)
        if (string_field(*e, "style") != out.style) out.style.reset();
    return out;
}

// Of the NPCs whose last sign of targeting came within a minute, latest first.
std::optional<Attackers> by_targeting(const EventIndex& index, std::int64_t at_ms) {
    std::map<std::string, const Event*, std::less<>> counted;
    for (const Event* e :
         events_between(index, "npc_target", sat_sub(at_ms, kTargetingLookbackMs), sat_add(at_ms, kLateMs))) {
        // The last event read for a key wins, so an older "on" no longer counts once a newer event
        // has replaced it.
        if (auto key = string_field(*e, "npc")) counted[*key] = e;
    }
    const std::int64_t sign_from = sat_sub(at_ms, kLastSignMs);
    std::map<std::string, std::int64_t, std::less<>> last_seen;
    for (const auto& [key, e] : counted) last_seen[key] = storage::event_ts(*e);
    auto note = [&](std::string_view type, std::string_view member) {
        for (const Event* e : events_between(index, type, sign_from, sat_add(at_ms, kLateMs))) {
            auto key = string_field(*e, member);
            if (!key) continue;
            auto seen = last_seen.find(*key);
            // Attacks by or on an NPC only refresh a key already counted. Targeting last reported
            // nine minutes ago still holds with an attack 30 s ago; without one it falls outside
            // the minute.
            if (seen != last_seen.end()) seen->second = std::max(seen->second, storage::event_ts(*e));
        }
    };
    note("npc_attack", "npc");
    note("attack", "target");
    std::vector<const Event*> kept;
    for (const auto& [key, e] : counted)
        if (is_true(*e, "on") && last_seen[key] >= sign_from) kept.push_back(e);
    if (kept.empty()) return std::nullopt;
    // The order follows the npc_target event's own time, not the refreshed last sign, and ties
    // keep key order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Event* a, const Event* b) { return storage::event_ts(*a) > storage::event_ts(*b); });
    Attackers out;
    out.from.by_attack = false;
    std::unordered_set<std::string> seen;
    for (const Event* e : kept) add_name(out.from.names, seen, npc_name(*e));
    return out;
}

}  // namespace

std::optional<std::string_view> protected_style(const Event* prayers) {
    if (prayers == nullptr) return std::nullopt;
    auto overhead = string_field(*prayers, "overhead");
    if (overhead == "Protect from Missiles") return "ranged";
    if (overhead == "Protect from Magic") return "magic";
    if (overhead == "Protect from Melee") return "melee";
    return std::nullopt;
}

std::optional<std::string_view> verdict(const Event* prayers, const std::optional<std::string>& style) {
    if (prayers == nullptr) return std::nullopt;
    auto shielded = protected_style(prayers);
    // Decided before the style is looked at, so "none" comes back even when the style is unknown.
    if (!shielded) return "none";
    if (!style) return std::nullopt;
    return *shielded == *style ? "right" : "wrong";
}

std::optional<Attackers> npc_attacks(const EventIndex& index, std::int64_t tick, std::int64_t at_ms,
                                     std::int64_t from_ms, std::int64_t to_ms) {
    std::vector<const Event*> candidates;
    for (const Event* e : events_between(index, "npc_attack", from_ms, to_ms))
        if (can_land(*e, tick)) candidates.push_back(e);
    if (candidates.empty()) return by_targeting(index, at_ms);
    if (auto shielded = protected_style(state_at(index, "prayers", tick, at_ms))) {
        const bool all_shielded = std::all_of(candidates.begin(), candidates.end(),
                                              [&](const Event* e) { return style_text(*e) == *shielded; });
        // Dropping only when some candidate is uncovered keeps the list from becoming empty before
        // by_attack. Under Protect from Magic, a magic and a ranged attack leave the ranged one,
        // while two magic attacks both stay. An attack without a style counts as uncovered.
        if (!all_shielded) std::erase_if(candidates, [&](const Event* e) { return style_text(*e) == *shielded; });
    }
    return by_attack(candidates);
}

void write_from(json::TextWriter& w, const std::optional<AttackerNames>& from) {
    w.key("from");
    if (!from) return w.null();
    w.begin_object();
    json_text::write_str(w, "basis", from->by_attack ? "attack" : "targeting");
    json_text::write_str_list(w, "names", from->names);
    w.end_object();
}

}  // namespace tickreel::pvm
