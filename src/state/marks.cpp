/*
 * Keeps the last time each source was heard, and turns instance entries and exits into marks that
 * say how much footage to protect. note_instance moves the marks one event at a time, and
 * marks_from_events replays the journal through it, so a restart follows the same rules.
 * protected_from reads the marks and also clears those that have lapsed. The AppState overloads
 * take the matching lock and call the plain ones.
 */
#include "state/marks.h"

#include <algorithm>
#include <mutex>

#include "base/sat.h"
#include "state/app_state.h"
#include "state/event_journal.h"

namespace tickreel::state {

namespace {

constexpr std::int64_t kMarkLifetimeMs = 600'000;
constexpr std::int64_t kLeadMs = 30'000;

std::int64_t since(std::int64_t now, std::int64_t then) { return sat_sub(now, then); }

}  // namespace

void note_heard(HeardFrom& heard, std::string_view key, std::int64_t at) {
    auto it = heard.find(key);
    if (it == heard.end()) {
        heard.emplace(std::string(key), at);
    } else {
        it->second = std::max(it->second, at);
    }
}

void note_heard(AppState& state, std::string_view key, std::int64_t at) {
    std::lock_guard lock(state.heard_from_lock);
    note_heard(state.heard_from, key, at);
}

std::optional<std::int64_t> heard_at(const AppState& state, std::string_view key) {
    std::lock_guard lock(state.heard_from_lock);
    auto it = state.heard_from.find(key);
    if (it == state.heard_from.end()) return std::nullopt;
    return it->second;
}

// Repeats change nothing: an exit before any entry, a second entry while inside and a second exit
// are ignored. Entering at 0, leaving at minute 5 and re-entering at minute 8 gives encounter {0,
// 5}, entered 8 and no exit.
void note_instance(EncounterMarks& marks, bool inside, std::int64_t at) {
    if (!marks.entered) {
        if (inside) marks.entered = at;
    } else if (!marks.left) {
        if (!inside) marks.left = at;
    } else if (inside) {
        if (since(at, *marks.left) < kMarkLifetimeMs) {
            const bool continues = marks.encounter && since(at, marks.encounter->last_exit) < kMarkLifetimeMs;
            marks.encounter = EncounterSpan{continues ? marks.encounter->start : *marks.entered, *marks.left};
        } else {
            marks.encounter.reset();
        }
        marks.entered = at;
        marks.left.reset();
    }
}

void note_instance(AppState& state, bool inside, std::int64_t at) {
    std::lock_guard lock(state.encounter_marks_lock);
    note_instance(state.encounter_marks, inside, at);
}

EncounterMarks marks_from_events(const std::vector<nlohmann::json>& events) {
    std::vector<std::pair<std::int64_t, bool>> moves;
    for (const auto& e : events) {
        if (!e.is_object()) continue;
        auto type = e.find("type");
        auto inside = e.find("inInstance");
        if (type == e.end() || *type != "instance" || inside == e.end() || !inside->is_boolean()) continue;
        moves.emplace_back(event_ts(e), inside->get<bool>());
    }
    // Events with equal times must keep their journal order, since swapping an exit and an entry
    // would lead to other marks.
    std::stable_sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    EncounterMarks marks;
    for (const auto& [at, in] : moves) note_instance(marks, in, at);
    return marks;
}

Protection protected_from(EncounterMarks& marks, std::uint32_t max_minutes, bool protect, std::int64_t now) {
    // Widened before multiplying: in 32 bits, 71,583 minutes or more would wrap around.
    const std::int64_t longest = static_cast<std::int64_t>(max_minutes) * 60'000;
    if (marks.encounter && since(now, marks.encounter->last_exit) >= kMarkLifetimeMs) marks.encounter.reset();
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
        if (since(now, entered) >= longest) {
            if (marks.encounter) return encounter_only();
            return {};
        }
        std::int64_t from = entered;
        // An encounter past the limit doesn't drag the current visit with it; protection then
        // starts from this visit's own entry.
        if (marks.encounter && since(now, marks.encounter->start) < longest) from = std::min(from, marks.encounter->start);
        return {protect, sat_sub(from, kLeadMs)};
    }
    if (marks.encounter) return encounter_only();
    return {};
}

Protection protected_from(AppState& state, std::uint32_t max_minutes, bool protect, std::int64_t now) {
    // The lock must be exclusive even for this question, because lapsed marks are reset on the
    // way.
    std::lock_guard lock(state.encounter_marks_lock);
    return protected_from(state.encounter_marks, max_minutes, protect, now);
}

}  // namespace tickreel::state
