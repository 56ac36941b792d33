/*
 * Keeps the times sources were heard and the entry and exit marks of instance visits, and works
 * out from them how far back footage must be held. note_instance is the state machine behind the
 * marks, fed live through Encounters or replayed in time order by marks_from_events.
 * protected_from reads the same marks and also clears those that have lapsed, so it changes state.
 * encounter_at uses no marks: it finds an encounter's name from a list of events alone.
 */
#include "state/storage/marks.h"

#include <algorithm>
#include <array>

#include "base/sat.h"
#include "base/text.h"
#include "game/bosses.h"
#include "state/storage/event_journal.h"

namespace tickreel::storage {

namespace {

// Serves both as the longest break between visits of one encounter and as the age at which an exit
// lapses.
constexpr std::int64_t kMarkLifetimeMs = 600'000;
constexpr std::int64_t kLeadMs = 30'000;

std::int64_t since(std::int64_t now, std::int64_t then) { return sat_sub(now, then); }

bool is_instance(const nlohmann::json& e) {
    if (!e.is_object()) return false;
    auto type = e.find("type");
    return type != e.end() && *type == "instance";
}

// Only the boolean true counts; a number 1 or a text does not compare equal to it.
bool inside_instance(const nlohmann::json& e) {
    auto inside = e.find("inInstance");
    return inside != e.end() && *inside == true;
}

// Of the events `pick` accepts, the one with the greatest time; the later one in the list on a tie.
template <typename Pick>
const nlohmann::json* latest(const std::vector<const nlohmann::json*>& events, Pick pick) {
    const nlohmann::json* found = nullptr;
    for (const auto* e : events) {
        if (pick(*e) && (!found || event_ts(*e) >= event_ts(*found))) found = e;
    }
    return found;
}

// Tries three choices in turn: the last event up to `to` if it says inside, then the last one up
// to `from` if it does, then the latest entry within the window. For a window of 100 to 200 with
// an entry at 90 and an exit at 150, the event at 150 fails the first test and the entry at 90 is
// answered.
const nlohmann::json* instance_in_force(std::span<const nlohmann::json> events, std::int64_t from, std::int64_t to) {
    std::vector<const nlohmann::json*> instances;
    for (const auto& e : events) {
        if (is_instance(e) && event_ts(e) <= to) instances.push_back(&e);
    }
    const auto* at_end = latest(instances, [](const nlohmann::json&) { return true; });
    if (at_end && inside_instance(*at_end)) return at_end;
    const auto* at_start = latest(instances, [&](const nlohmann::json& e) { return event_ts(e) <= from; });
    if (at_start && inside_instance(*at_start)) return at_start;
    return latest(instances, [&](const nlohmann::json& e) { return event_ts(e) >= from && inside_instance(e); });
}

std::optional<std::string> trimmed_text(const nlohmann::json& event, std::string_view key) {
    auto it = event.find(key);
    if (it == event.end() || !it->is_string()) return std::nullopt;
    const std::string_view trimmed = text::trim(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

bool is_type(const nlohmann::json& e, std::string_view type) {
    if (!e.is_object()) return false;
    auto it = e.find("type");
    return it != e.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

// The boss name that the events of `type` in [from, to] carry in `key` (trimmed, one the boss table knows),
// the latest of them.
std::optional<std::string> boss_in_window(std::span<const nlohmann::json> events, std::int64_t from, std::int64_t to,
                                          std::string_view type, std::string_view key) {
    std::optional<std::string> found;
    std::int64_t found_ts = 0;
    for (const auto& event : events) {
        const std::int64_t t = event_ts(event);
        if (t < from || t > to || !is_type(event, type)) continue;
        auto name = trimmed_text(event, key);
        // A name the boss table lacks is passed over, so an earlier event with a known boss can
        // still supply the answer.
        if (!name || !game::boss_slug(*name)) continue;
        if (!found || t >= found_ts) {
            found = std::move(name);
            found_ts = t;
        }
    }
    return found;
}

}  // namespace

void HeardFrom::note_heard(std::string_view key, std::int64_t at) {
    std::lock_guard lock(lock_);
    auto it = times_.find(key);
    if (it == times_.end()) {
        times_.emplace(std::string(key), at);
    } else {
        it->second = std::max(it->second, at);
    }
}

std::optional<std::int64_t> HeardFrom::heard_at(std::string_view key) const {
    std::lock_guard lock(lock_);
    auto it = times_.find(key);
    if (it == times_.end()) return std::nullopt;
    return it->second;
}

// An exit sets `left` but keeps `entered`, so the finished visit stays known until the next entry
// or until protected_from lets it lapse. The marks change only when the state flips; an entry
// while inside or an exit while outside is ignored.
MarkChange note_instance(EncounterMarks& marks, bool inside, std::int64_t at) {
    if (!marks.entered) {
        if (!inside) return MarkChange::none;
        marks.entered = at;
        return MarkChange::entered;
    }
    if (!marks.left) {
        if (inside) return MarkChange::none;
        marks.left = at;
        return MarkChange::left;
    }
    if (!inside) return MarkChange::none;
    if (since(at, *marks.left) < kMarkLifetimeMs) {
        // The old start carries on only if this entry is also within ten minutes of the stored
        // span's last exit. In minutes: in at 0, out at 5, in at 8 gives the span 0 to 5. Out at
        // 10 and in at 12 extends it to 0 to 10, but out at 20 and in at 22 starts afresh as 8 to
        // 20.
        const bool continues = marks.encounter && since(at, marks.encounter->last_exit) < kMarkLifetimeMs;
        marks.encounter = EncounterSpan{continues ? marks.encounter->start : *marks.entered, *marks.left};
    } else {
        marks.encounter.reset();
    }
    marks.entered = at;
    marks.left.reset();
    return MarkChange::entered;
}

EncounterMarks marks_from_events(const std::vector<nlohmann::json>& events) {
    std::vector<std::pair<std::int64_t, bool>> moves;
    for (const auto& e : events) {
        if (!is_instance(e)) continue;
        auto inside = e.find("inInstance");
        if (inside == e.end() || !inside->is_boolean()) continue;
        moves.emplace_back(event_ts(e), inside->get<bool>());
    }
    // Each move depends on the state before it, so they are replayed by time; the stable sort
    // keeps list order for equal times.
    std::stable_sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    EncounterMarks marks;
    for (const auto& [at, in] : moves) note_instance(marks, in, at);
    return marks;
}

Protection protected_from(EncounterMarks& marks, std::uint32_t max_minutes, bool protect, std::int64_t now) {
    // Widened before multiplying, so even the largest 32-bit minute count cannot overflow.
    const std::int64_t longest = static_cast<std::int64_t>(max_minutes) * 60'000;
    if (marks.encounter && since(now, marks.encounter->last_exit) >= kMarkLifetimeMs) marks.encounter.reset();
    // Lapsing comes before the `protect` setting is looked at. Once the last exit is ten minutes
    // old, the whole encounter is forgotten.
    if (marks.left && since(now, *marks.left) >= kMarkLifetimeMs) {
        marks = EncounterMarks{};
        return {};
    }
    auto encounter_only = [&]() -> Protection {
        const std::int64_t start = marks.encounter->start;
        return {protect && since(now, start) < longest, sat_sub(start, kLeadMs)};
    };
    if (marks.entered) {
        const std::int64_t entered = *marks.entered;
        // A visit that has reached the limit no longer protects by itself; an encounter span, if
        // there is one, is judged by its own start.
        if (since(now, entered) >= longest) {
            if (marks.encounter) return encounter_only();
            return {};
        }
        std::int64_t from = entered;
        // Earlier visits count only while the encounter is under the limit. With 60 minutes
        // allowed and an entry 20 minutes ago, an encounter begun 50 minutes ago protects from
        // 50.5 minutes back, but one begun 70 minutes ago leaves 20.5.
        if (marks.encounter && since(now, marks.encounter->start) < longest)
            from = std::min(from, marks.encounter->start);
        return {protect, sat_sub(from, kLeadMs)};
    }
    if (marks.encounter) return encounter_only();
    return {};
}

MarkChange Encounters::note_instance(bool inside, std::int64_t at) {
    std::lock_guard lock(lock_);
    // The qualification is needed: inside the class, the member of the same name hides the free
    // function.
    return storage::note_instance(marks_, inside, at);
}

Protection Encounters::protected_from(std::uint32_t max_minutes, bool protect, std::int64_t now) {
    std::lock_guard lock(lock_);
    return storage::protected_from(marks_, max_minutes, protect, now);
}

EncounterMarks Encounters::marks() const {
    std::lock_guard lock(lock_);
    return marks_;
}

bool Encounters::instance_open() const {
    // Works on a copy from marks(), which takes the lock itself; locking here as well would lock
    // the same non-recursive mutex twice.
    const auto now = marks();
    return now.entered && (!now.left || *now.left < *now.entered);
}

std::optional<std::string> encounter_at(std::span<const nlohmann::json> events, std::int64_t from, std::int64_t to) {
    if (const auto* instance = instance_in_force(events, from, to)) {
        // An instance event without a usable name does not end the search; the boss events are
        // tried next.
        if (auto name = trimmed_text(*instance, "encounter")) return name;
    }
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kBossMembers{
        {{"boss_kc", "boss"}, {"chest", "name"}, {"npc_kill", "name"}}};
    // The order of types outranks time: a known boss in a "boss_kc" event wins over a later
    // "chest".
    for (const auto& [type, key] : kBossMembers) {
        if (auto name = boss_in_window(events, from, to, type, key)) return name;
    }
    return std::nullopt;
}

}  // namespace tickreel::storage
