// Which sources of game events were heard and when, and the player's visits to instances, which hold
// back the buffer's trimming while an encounter is still going on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tickreel::storage {

class EventJournal;

// Key ("dink", "dink:boss_kc", ...) to the latest Unix ms it was heard. Never saved, never shrinks.
class HeardFrom {
public:
    // Keeps the later of the stored time and `at`.
    void note_heard(std::string_view key, std::int64_t at);
    std::optional<std::int64_t> heard_at(std::string_view key) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::int64_t, std::less<>> times_;
};

struct EncounterSpan {
    std::int64_t start = 0;      // first entry
    std::int64_t last_exit = 0;  // latest exit
    bool operator==(const EncounterSpan&) const = default;
};

// Unix ms marks, never saved; rebuilt from the journal's "instance" events at start.
struct EncounterMarks {
    std::optional<std::int64_t> entered;     // last entry into an instance; empty outside
    std::optional<std::int64_t> left;        // when the visit begun at `entered` ended
    std::optional<EncounterSpan> encounter;  // visits with re-entries under 10 minutes apart
    bool operator==(const EncounterMarks&) const = default;
};

struct Protection {
    bool keep = false;
    std::int64_t from = 0;  // meaningful only when keep
    bool operator==(const Protection&) const = default;
};

// What an "instance" event changed: the player entered, left, or neither (a repeat of the known state).
enum class MarkChange { none, entered, left };

// Moves the marks for an "instance" event saying the player is now inside (or outside).
MarkChange note_instance(EncounterMarks& marks, bool inside, std::int64_t at);

// The marks the journal's "instance" events (with a boolean "inInstance") lead to, in time order.
EncounterMarks marks_from_events(const std::vector<nlohmann::json>& events);

// From when trimming must leave footage alone for an encounter still going on (30 s before it
// started), given encounterMaxMinutes and protectEncounters. Lets marks 10 minutes old lapse, also
// when `protect` is false.
Protection protected_from(EncounterMarks& marks, std::uint32_t max_minutes, bool protect, std::int64_t now);

// The encounter marks of the run behind their own lock.
class Encounters {
public:
    explicit Encounters(EncounterMarks marks = {}) : marks_(std::move(marks)) {}
    MarkChange note_instance(bool inside, std::int64_t at);
    Protection protected_from(std::uint32_t max_minutes, bool protect, std::int64_t now);
    EncounterMarks marks() const;
    // An instance was entered and not left since.
    bool instance_open() const;

private:
    mutable std::mutex lock_;
    EncounterMarks marks_;
};

// The name of the instance encounter in progress at the end of [from, to]: the trimmed "encounter" of
// the "instance" event in force there, else the boss that the window's "boss_kc", "chest" or "npc_kill"
// events name (trimmed, one the boss table knows; the latest of the first type that names one).
std::optional<std::string> encounter_at(std::span<const nlohmann::json> events, std::int64_t from, std::int64_t to);

}  // namespace tickreel::storage
