/*
 * Checks how the storage code turns timestamped events into answers: when a key was last heard,
 * which visits to an instance belong together, from when recordings must be kept, and which
 * encounter a stretch of time shows. The marks hold the current visit's entry, its exit, and a
 * span covering earlier visits of the same encounter. Building the marks and asking for protection
 * are tested apart, with marks written by hand in the table, and then once together through the
 * Encounters object. Times are plain integers in milliseconds, passed in by the caller, so no test
 * waits or reads a clock.
 */
#include <gtest/gtest.h>

#include "state/app_state.h"
#include "state/storage/marks.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

using nlohmann::json;
using storage::EncounterMarks;
using storage::EncounterSpan;
using storage::Protection;

constexpr std::int64_t kMin = 60'000;
// A fixed instant that the protection tests use as their reference time; rows are written as
// distances from it, so the exact value has no bearing on the results.
constexpr std::int64_t T = 1'700'000'000'000;

TEST(Heard, KeepsTheLatestTimeOfEachKey) {
    storage::HeardFrom heard;
    EXPECT_FALSE(heard.heard_at("dink"));
    heard.note_heard("dink", 200);
    // The older time comes second on purpose: 100 after 200 must not pull the stored time back.
    heard.note_heard("dink", 100);
    // A key with a suffix has its own entry: 150 here neither changes "dink" nor is hidden by its
    // 200.
    heard.note_heard("dink:boss_kc", 150);
    EXPECT_EQ(heard.heard_at("dink"), 200);
    EXPECT_EQ(heard.heard_at("dink:boss_kc"), 150);
    heard.note_heard("dink", 300);
    EXPECT_EQ(heard.heard_at("dink"), 300);
}

TEST(EncounterMarksMoves, InstanceEventsBuildEncounters) {
    auto inst = [](std::int64_t ts, bool inside) {
        return json{{"type", "instance"}, {"ts", ts}, {"inInstance", inside}};
    };
    // The player is out from 300'000 to 500'000. That is 200 seconds, under the ten minutes an
    // encounter survives, so the first visit is carried over as the span 0 to 300'000 and the new
    // visit has no exit yet.
    EXPECT_EQ(storage::marks_from_events({inst(0, true), inst(300'000, false), inst(500'000, true)}),
              (EncounterMarks{500'000, std::nullopt, EncounterSpan{0, 300'000}}));
    // Here the gap is 700'000 ms, more than ten minutes (600'000), so the second entry starts
    // afresh and the first visit is forgotten.
    EXPECT_EQ(storage::marks_from_events({inst(0, true), inst(300'000, false), inst(1'000'000, true)}),
              (EncounterMarks{1'000'000, std::nullopt, std::nullopt}));
    // Equal times keep file order: inside then outside ends outside.
    EXPECT_EQ(storage::marks_from_events({inst(10, true), inst(20, true), inst(20, false)}),
              (EncounterMarks{10, 20, std::nullopt}));
    // Out of file order, by time; other values of "inInstance" are left out.
    EXPECT_EQ(storage::marks_from_events(
                  {inst(50, false), inst(10, true), json{{"type", "instance"}, {"ts", 60}, {"inInstance", 1}}}),
              (EncounterMarks{10, 50, std::nullopt}));
    // A third visit keeps the encounter's first entry.
    EXPECT_EQ(storage::marks_from_events(
                  {inst(0, true), inst(100, false), inst(200, true), inst(300, false), inst(400, true)}),
              (EncounterMarks{400, std::nullopt, EncounterSpan{0, 300}}));
}

struct ProtectCase {
    const char* what;
    // The marks as they stand before the call.
    EncounterMarks marks;
    bool protect;
    std::int64_t now;
    Protection expected;
    // The marks after the call, because protected_from also clears what has lapsed.
    EncounterMarks after;
};

TEST(EncounterMarksProtection, ProtectedFromTable) {
    // A start exactly this many minutes old is already too old: the "inside too long" row entered
    // 180 minutes ago and isn't kept.
    const std::uint32_t max_minutes = 180;
    // Protection starts 30'000 ms before the entry it is based on: entering 10 minutes ago gives T
    // - 600'000 - 30'000. The encounter's first entry is preferred, but when it is past the limit
    // the current visit's entry is used, as in the row with a 200-minute-old start. The exit rows
    // pin the ten-minute limit: one millisecond under it still counts, exactly ten minutes lapses.
    const ProtectCase cases[] = {
        {"no marks", {}, true, T, {false, 0}, {}},
        {"inside", {T - 10 * kMin, {}, {}}, true, T, {true, T - 10 * kMin - 30'000}, {T - 10 * kMin, {}, {}}},
        {"inside too long", {T - 180 * kMin, {}, {}}, true, T, {false, 0}, {T - 180 * kMin, {}, {}}},
        {"left 9 minutes ago",
         {T - 20 * kMin, T - 9 * kMin, {}},
         true,
         T,
         {true, T - 20 * kMin - 30'000},
         {T - 20 * kMin, T - 9 * kMin, {}}},
        {"left exactly 10 minutes ago",
         {T - 20 * kMin, T - 10 * kMin, EncounterSpan{T - 30 * kMin, T - 25 * kMin}},
         true,
         T,
         {false, 0},
         {}},
        {"re-entered: from the first entry",
         {T - 5 * kMin, {}, EncounterSpan{T - 20 * kMin, T - 10 * kMin + 1}},
         true,
         T,
         {true, T - 20 * kMin - 30'000},
         {T - 5 * kMin, {}, EncounterSpan{T - 20 * kMin, T - 10 * kMin + 1}}},
        {"an encounter whose last exit is 10 minutes old lapses",
         {T - 5 * kMin, {}, EncounterSpan{T - 20 * kMin, T - 10 * kMin}},
         true,
         T,
         {true, T - 5 * kMin - 30'000},
         {T - 5 * kMin, {}, {}}},
        {"encounter start too old, visit young",
         {T - 5 * kMin, {}, EncounterSpan{T - 200 * kMin, T - 6 * kMin}},
         true,
         T,
         {true, T - 5 * kMin - 30'000},
         {T - 5 * kMin, {}, EncounterSpan{T - 200 * kMin, T - 6 * kMin}}},
        {"protect off: never kept, marks still lapse", {T - 20 * kMin, T - 10 * kMin, {}}, false, T, {false, 0}, {}},
        {"protect off while inside",
         {T - 10 * kMin, {}, {}},
         false,
         T,
         {false, T - 10 * kMin - 30'000},
         {T - 10 * kMin, {}, {}}},
        {"only an encounter",
         {{}, {}, EncounterSpan{T - 30 * kMin, T - 2 * kMin}},
         true,
         T,
         {true, T - 30 * kMin - 30'000},
         {{}, {}, EncounterSpan{T - 30 * kMin, T - 2 * kMin}}},
    };
    for (const auto& c : cases) {
        // A copy, since the call edits the marks it is given and the table row is const.
        EncounterMarks marks = c.marks;
        auto got = storage::protected_from(marks, max_minutes, c.protect, c.now);
        EXPECT_EQ(got.keep, c.expected.keep) << c.what;
        // The start time is compared only where protection is expected; in the other rows it isn't
        // looked at.
        if (c.expected.keep) {
            EXPECT_EQ(got.from, c.expected.from) << c.what;
        }
        EXPECT_EQ(marks, c.after) << c.what;
    }
}

TEST(EncounterMarksProtection, ThroughTheEncountersObject) {
    storage::Encounters encounters;
    encounters.note_instance(true, T);
    encounters.note_instance(false, T + 5 * kMin);
    encounters.note_instance(true, T + 10 * kMin);
    // The five minutes outside don't end the encounter, so protection reaches back to the first
    // entry at T, less 30 seconds, and not to the re-entry at T + 10 minutes.
    EXPECT_EQ(encounters.protected_from(180, true, T + 11 * kMin), (Protection{true, T - 30'000}));
}

TEST(EncounterAt, TheInstanceInForceAtTheEndNamesTheEncounter) {
    auto inst = [](std::int64_t ts, bool inside, std::string encounter = "") {
        json e{{"type", "instance"}, {"ts", ts}, {"inInstance", inside}};
        // Leaves the key out altogether for an empty name, so the cases also cover events without
        // "encounter".
        if (!encounter.empty()) e["encounter"] = encounter;
        return e;
    };
    struct Case {
        const char* what;
        std::vector<json> events;
        std::optional<std::string> name;
    } cases[] = {
        {"inside at the end", {inst(100, true, " Zulrah "), inst(350, true, " Vorkath ")}, "Vorkath"},
        {"left before the end: inside at the start", {inst(100, true, "Zulrah"), inst(300, false)}, "Zulrah"},
        {"entered within the span", {inst(50, false), inst(250, true, "Vorkath"), inst(300, false)}, "Vorkath"},
        {"after the end doesn't count", {inst(900, true, "Vorkath")}, std::nullopt},
        {"an empty encounter", {inst(100, true, "  ")}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    // The span is 200 to 400. In the first case the entry at 350 is the latest one by 400, so it
    // wins over the one at 100. In the second the player left at 300, so the instance in force at
    // 200 names the encounter.
    for (const auto& c : cases) EXPECT_EQ(storage::encounter_at(c.events, 200, 400), c.name) << c.what;
}

TEST(EncounterAt, WithoutAnInstanceNameTheWindowsBossEventsNameIt) {
    // The key is a parameter so that a case can put a known name under a key its event type
    // doesn't use.
    auto named = [](std::string type, std::string key, std::string name, std::int64_t ts) {
        return json{{"type", type}, {key, name}, {"ts", ts}};
    };
    struct Case {
        const char* what;
        std::vector<json> events;
        std::optional<std::string> name;
    } cases[] = {
        {"a chest", {named("chest", "name", " Theatre of Blood ", 5)}, "Theatre of Blood"},
        {"a kill count before a later chest",
         {named("boss_kc", "boss", "Zulrah", 3), named("chest", "name", "Theatre of Blood", 8)},
         "Zulrah"},
        {"the latest of one type",
         {named("npc_kill", "name", "Zulrah", 3), named("npc_kill", "name", "Vorkath", 6)},
         "Vorkath"},
        {"a name the boss table doesn't know", {named("npc_kill", "name", "Goblin", 5)}, std::nullopt},
        {"outside the window", {named("boss_kc", "boss", "Zulrah", 11)}, std::nullopt},
        {"under another key", {named("boss_kc", "name", "Zulrah", 5)}, std::nullopt},
    };
    // The window is 0 to 10, so the event at 11 is ignored. Event type counts before time: the
    // kill count at 3 beats the chest at 8. Within one type the later event wins, 6 over 3.
    for (const auto& c : cases) EXPECT_EQ(storage::encounter_at(c.events, 0, 10), c.name) << c.what;
}

}  // namespace
}  // namespace tickreel
