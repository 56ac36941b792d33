/*
 * Checks how the journal is kept small: which events are removed for their age, which stretches
 * without footage are thinned, and when the file is written anew. The helpers fill a journal, run
 * one upkeep function inside `edit` and hand its result out; nearly all of these journals live in
 * memory only. Times are set back from one fixed moment in whole minutes, so each limit can be hit
 * exactly. The last test runs the steps together on a real file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "state/storage/event_journal.h"
#include "state/storage/event_upkeep.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

using nlohmann::json;
using storage::TimeRange;

constexpr std::int64_t kMin = 60'000;
// A fixed moment, large enough that the oldest time used, 600 minutes or 36,000,000 earlier, stays
// well above 0, which stands for "no time".
constexpr std::int64_t kNow = 100'000'000'000;

json ev(std::string type, std::int64_t ts) { return json{{"type", std::move(type)}, {"ts", ts}}; }

// Names each event as type@age in minutes. The division drops the rest, so an event just short of
// 40 minutes old reads as 39.
std::vector<std::string> types_of(const storage::EventJournal& j) {
    std::vector<std::string> out;
    for (const auto& e : j.events())
        out.push_back(e["type"].get<std::string>() + "@" + std::to_string((kNow - storage::event_ts(e)) / kMin));
    return out;
}

// Events without a usable "ts" keep time 0.
void fill(storage::EventJournal& j, const std::vector<json>& events) {
    for (const auto& e : events) j.append_event(e, 0);
}

std::vector<TimeRange> trim(storage::EventJournal& j, std::optional<std::int64_t> oldest,
                            const storage::FootageSpans& footage, std::int64_t steady_now = 0) {
    std::vector<TimeRange> ranges;
    // What `trim_journal` returns is carried out through the captured variable. `steady_now` is a
    // time apart from `kNow`: it only says when a removal happened.
    j.edit([&](storage::JournalEntries& e) { ranges = storage::trim_journal(e, oldest, footage, kNow, steady_now); });
    return ranges;
}

std::pair<std::uint64_t, std::optional<std::int64_t>> removals(storage::EventJournal& j) {
    std::pair<std::uint64_t, std::optional<std::int64_t>> out;
    // Both values count from the last rewrite, so they read 0 and none again after one.
    j.edit([&](storage::JournalEntries& e) { out = {e.removed(), e.dirty_since()}; });
    return out;
}

bool rewrite_due(storage::EventJournal& j, std::int64_t steady_now) {
    bool due = false;
    j.edit([&](storage::JournalEntries& e) { due = storage::rewrite_due(e, steady_now); });
    return due;
}

// A journal of `count` events of which `gone` were removed at steady time `at`.
void removed_of(storage::EventJournal& j, int count, int gone, std::int64_t at) {
    for (int i = 0; i < count; ++i) j.append_event(ev("x", kNow), 0);
    // The predicate gets positions, so the first `gone` events go. With `gone` at 0 nothing
    // matches.
    j.edit([&](storage::JournalEntries& e) { e.remove_if([&](std::size_t i) { return i < std::size_t(gone); }, at); });
}

TEST(JournalUpkeep, WithAnEmptyBufferEventsOlderThanFiveMinutesGo) {
    storage::EventJournal j;
    fill(j, {ev("a", kNow - 6 * kMin), ev("b", kNow - 5 * kMin), ev("c", kNow - kMin), json{{"type", "no-ts"}}});
    auto ranges = trim(j, std::nullopt, {}, 500);
    EXPECT_TRUE(ranges.empty());
    // The event exactly five minutes old stays, the one at six goes, and so does the one without a
    // time, which was stored at 0. That makes the two removals below, noted at the steady time
    // 500.
    EXPECT_EQ(types_of(j), (std::vector<std::string>{"b@5", "c@1"}));
    EXPECT_EQ(removals(j), (std::pair<std::uint64_t, std::optional<std::int64_t>>{2u, 500}));
}

TEST(JournalUpkeep, EventsOlderThanTheFootageGo) {
    storage::EventJournal j;
    fill(j, {ev("a", kNow - 60 * kMin), ev("b", kNow - 44 * kMin), ev("c", kNow - 30 * kMin)});
    // Events up to five minutes before the oldest footage stay: the limit is 45 minutes ago, so
    // the event at 44 is kept and the one at 60 goes.
    const std::int64_t oldest = kNow - 40 * kMin;
    trim(j, oldest, {{{oldest, kNow}}, std::nullopt});
    EXPECT_EQ(types_of(j), (std::vector<std::string>{"b@44", "c@30"}));
}

TEST(JournalUpkeep, AnUnreadableBufferRemovesNothingForAgeAndThinsSinceItFailed) {
    storage::EventJournal j;
    fill(j, {ev("a", kNow - 600 * kMin)});
    // No runs of footage, only the moment since which they can't be read, an hour ago. What is
    // older may still have its footage, so even the event of 600 minutes ago stays.
    storage::FootageSpans footage{{}, kNow - 60 * kMin};
    auto ranges = trim(j, std::nullopt, footage);
    EXPECT_EQ(j.size(), 1u);
    EXPECT_EQ(removals(j).first, 0u);
    EXPECT_EQ(ranges, (std::vector<TimeRange>{{kNow - 55 * kMin, kNow - 5 * kMin}}));

    // The range would start 4 minutes ago and end 5 minutes ago.
    footage.unreadable_since = kNow - 9 * kMin;  // [U + 5 min, now - 5 min) is empty
    EXPECT_TRUE(trim(j, std::nullopt, footage).empty());
}

TEST(JournalUpkeep, AfterTheFootageOnlyImportantEventsAndTheNewestStatesStay) {
    storage::EventJournal j;
    const std::int64_t last_end = kNow - 240 * kMin;  // recording stopped four hours ago
    std::vector<json> events{
        ev("chat", kNow - 239 * kMin),       // within 5 minutes of the footage: untouched
        ev("prayers", kNow - 200 * kMin),    // an older state event of its type
        ev("npc_kill", kNow - 200 * kMin),   // important, but older than 195 minutes
        ev("prayers", kNow - 100 * kMin),    // the newest of its type: stays
        ev("chat", kNow - 100 * kMin),       // goes
        ev("boss_kc", kNow - 90 * kMin),     // stays
        ev("room_start", kNow - 80 * kMin),  // a split kind: stays
        ev("instance", kNow - 70 * kMin),    // a state type and important: stays
        ev("inventory", kNow - 60 * kMin),   // equal times: the later one in the list stays
        ev("inventory", kNow - 60 * kMin),  ev("chat", kNow - 4 * kMin),  // the last five minutes: untouched
    };
    // Both "inventory" events have the same type and time; this number is the only way to see
    // which of them stayed.
    events[8]["n"] = 1;
    events[9]["n"] = 2;
    fill(j, events);
    // The oldest footage is 300 minutes old, so age removes nothing here. The thinning runs from
    // 235 to 5 minutes ago.
    trim(j, kNow - 300 * kMin, {{{kNow - 300 * kMin, last_end}}, std::nullopt});
    EXPECT_EQ(types_of(j), (std::vector<std::string>{"chat@239", "prayers@100", "boss_kc@90", "room_start@80",
                                                     "instance@70", "inventory@60", "chat@4"}));
    EXPECT_EQ(j.events()[5]["n"], 2);
    EXPECT_EQ(removals(j).first, 4u);
}

TEST(JournalUpkeep, GapsBetweenRunsOfFootageAreThinned) {
    storage::EventJournal j;
    // Not in time order and partly overlapping: joined they are 100 to 70 and 60 to 47 minutes
    // ago. No range is given after the newest run, although it ended 47 minutes ago, or 20 in the
    // second part.
    std::vector<TimeRange> spans{{kNow - 100 * kMin, kNow - 90 * kMin},
                                 {kNow - 60 * kMin, kNow - 50 * kMin},
                                 {kNow - 95 * kMin, kNow - 70 * kMin},   // overlaps the first
                                 {kNow - 52 * kMin, kNow - 47 * kMin}};  // too close for a gap
    auto ranges = trim(j, kNow - 100 * kMin, {spans, std::nullopt});
    EXPECT_TRUE(ranges.empty()) << "the end at 70 min ago + 5 and the start at 60 min ago - 5 meet: no gap";

    spans.push_back({kNow - 30 * kMin, kNow - 20 * kMin});
    ranges = trim(j, kNow - 100 * kMin, {spans, std::nullopt});
    // The new run leaves a gap from 47 to 30 minutes ago; five minutes off each end make it 42 to
    // 35.
    EXPECT_EQ(ranges, (std::vector<TimeRange>{{kNow - 42 * kMin, kNow - 35 * kMin}}));
}

TEST(JournalUpkeep, RewriteThresholds) {
    storage::EventJournal one_of_a_hundred;
    // A small share of removals waits: one in a hundred is due only 600,000 after the removal, and
    // not one step sooner.
    removed_of(one_of_a_hundred, 100, 1, 1000);
    EXPECT_FALSE(rewrite_due(one_of_a_hundred, 1000));
    EXPECT_FALSE(rewrite_due(one_of_a_hundred, 1000 + 599'999));
    EXPECT_TRUE(rewrite_due(one_of_a_hundred, 1000 + 600'000));

    storage::EventJournal a_quarter;
    removed_of(a_quarter, 100, 25, 1000);
    // With 25 of 100 gone the rewrite is due at once, with no time passed.
    EXPECT_TRUE(rewrite_due(a_quarter, 1000));
    storage::EventJournal none;
    removed_of(none, 100, 0, 1000);
    // Without a removal no length of time makes a rewrite due.
    EXPECT_FALSE(rewrite_due(none, 1'000'000'000));
}

TEST(JournalUpkeep, TrimmingToTheFootageThinsTheGapsAndRewritesTheFileWhenDue) {
    testing::TempDir dir;
    ManualClock clock(kNow, 0);
    storage::EventJournal journal(dir / "events.jsonl");
    // These are 90 minutes old, well before the footage that starts 60 minutes ago, so they go for
    // their age and not by thinning.
    for (int i = 0; i < 100; ++i) journal.append_event(ev("old", kNow - 90 * kMin + i), state::now_ms());
    for (int i = 0; i < 3; ++i) journal.append_event(ev("spec", kNow - 40 * kMin + i), state::now_ms());
    // Two runs of footage with a gap between them: only the newest "spec" of the gap stays.
    const storage::FootageSpans footage{{{kNow - 60 * kMin, kNow - 50 * kMin}, {kNow - 30 * kMin, kNow}},
                                        std::nullopt};
    storage::trim_to_footage(journal, kNow - 60 * kMin, footage, clock);
    // The gap to thin runs from 45 to 35 minutes ago and holds all three "spec" events. The last
    // is 2 past the mark of 40 minutes ago, so its age is cut down to 39.
    EXPECT_EQ(types_of(journal), (std::vector<std::string>{"spec@39"}));
    // 102 removals against one event left: the file was rewritten.
    EXPECT_EQ(removals(journal).first, 0u);
    // The file itself has shrunk to the one line, so the removals reached the disk and not only
    // the list.
    EXPECT_EQ(testing::read_text(dir / "events.jsonl"),
              "{\"ts\":" + std::to_string(kNow - 40 * kMin + 2) + ",\"type\":\"spec\"}\n");
}

}  // namespace
}  // namespace tickreel
