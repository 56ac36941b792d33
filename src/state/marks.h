// Which sources of game events were heard and when, and the player's visits to instances, which hold
// back the buffer's trimming while an encounter is still going on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tickreel::state {

struct AppState;

// Key ("dink", "dink:boss_kc", ...) to the latest Unix ms it was heard. Never saved, never shrinks.
using HeardFrom = std::map<std::string, std::int64_t, std::less<>>;

struct EncounterSpan {
    std::int64_t start = 0;      // first entry
    std::int64_t last_exit = 0;  // latest exit
    bool operator==(const EncounterSpan&) const = default;
};

// Unix ms marks, never saved; rebuilt from the journal's "instance" events at start.
struct EncounterMarks {
    std::optional<std::int64_t> entered;          // last entry into an instance; empty outside
    std::optional<std::int64_t> left;             // when the visit begun at `entered` ended
    std::optional<EncounterSpan> encounter;       // visits with re-entries under 10 minutes apart
    bool operator==(const EncounterMarks&) const = default;
};

struct Protection {
    bool keep = false;
    std::int64_t from = 0;  // meaningful only when keep
    bool operator==(const Protection&) const = default;
};

// Keeps the later of the stored time and `at`.
void note_heard(HeardFrom& heard, std::string_view key, std::int64_t at);
void note_heard(AppState& state, std::string_view key, std::int64_t at);
std::optional<std::int64_t> heard_at(const AppState& state, std::string_view key);

// Moves the marks for an "instance" event saying the player is now inside (or outside).
void note_instance(EncounterMarks& marks, bool inside, std::int64_t at);
void note_instance(AppState& state, bool inside, std::int64_t at);

// The marks the journal's "instance" events (with a boolean "inInstance") lead to, in time order.
EncounterMarks marks_from_events(const std::vector<nlohmann::json>& events);

// From when trimming must leave footage alone for an encounter still going on (30 s before it
// started), given encounterMaxMinutes and protectEncounters. Lets marks 10 minutes old lapse, also
// when `protect` is false.
Protection protected_from(EncounterMarks& marks, std::uint32_t max_minutes, bool protect, std::int64_t now);
Protection protected_from(AppState& state, std::uint32_t max_minutes, bool protect, std::int64_t now);

}  // namespace tickreel::state
