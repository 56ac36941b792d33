/*
 * Checks the thinning of an event journal: events inside the given time ranges go, except that the
 * newest event of a listed type stays in each range. Each test builds a journal whose events carry
 * a number, thins it inside an edit, then reads the numbers left to see which events survived and
 * in what order. Some also read the journal's removal count and the time since which it has
 * unsaved changes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "state/storage/thinning.h"

namespace tickreel::storage {
namespace {

using nlohmann::json;

// The number n labels an event so that a test can name the survivors. Without a time the "ts" key
// is left out altogether, not set to null.
json ev(std::string type, std::optional<std::int64_t> ts, int n = 0) {
    json e{{"type", std::move(type)}, {"n", n}};
    if (ts) e["ts"] = *ts;
    return e;
}

// Gives -1 for an event without a number, which no expected list holds; -2 marks the events
// written without type and time.
std::vector<int> numbers(const storage::EventJournal& journal) {
    std::vector<int> out;
    for (const json& e : journal.events()) out.push_back(e.value("n", -1));
    return out;
}

// Events without a "ts" keep time 0.
std::unique_ptr<storage::EventJournal> journal_of(const std::vector<json>& events) {
    auto journal = std::make_unique<storage::EventJournal>();
    for (const auto& e : events) journal->append_event(e, 0);
    return journal;
}

// The entries can be reached only inside edit, so the count is carried out through a captured
// variable.
std::size_t thin(storage::EventJournal& journal, std::span<const storage::TimeRange> ranges,
                 std::span<const std::string_view> types, std::int64_t now_steady_ms) {
    std::size_t removed = 0;
    journal.edit([&](storage::JournalEntries& e) { removed = thin_events(e, ranges, types, now_steady_ms); });
    return removed;
}

using Removals = std::pair<std::uint64_t, std::optional<std::int64_t>>;
// Opens an edit that changes nothing, just to read the two counters from the entries.
Removals removals(storage::EventJournal& journal) {
    Removals out;
    journal.edit([&](storage::JournalEntries& e) { out = {e.removed(), e.dirty_since()}; });
    return out;
}

const std::vector<std::string_view> kPrayers{"prayers"};

// Without ranges the unsaved time stays empty even though a current time of 5 is passed in, so a
// thinning that removes nothing doesn't mark the journal as changed.
TEST(EventThinning, NoRangesRemoveNothing) {
    auto journal = journal_of({ev("prayers", 10, 1), ev("prayers", 20, 2)});
    EXPECT_EQ(thin(*journal, {}, kPrayers, 5), 0u);
    EXPECT_EQ(numbers(*journal), (std::vector<int>{1, 2}));
    EXPECT_EQ(removals(*journal), (Removals{0u, std::nullopt}));
}

// An empty type list protects nothing: the events at 10 and 50 both go, and 200 lies outside the
// range.
TEST(EventThinning, NoTypesRemoveEveryEventInARange) {
    auto journal = journal_of({ev("prayers", 10, 1), ev("attack", 50, 2), ev("prayers", 200, 3)});
    const std::vector<storage::TimeRange> ranges{{0, 100}};
    EXPECT_EQ(thin(*journal, ranges, {}, 5), 2u);
    EXPECT_EQ(numbers(*journal), (std::vector<int>{3}));
}

// Two events share the newest time, 20, and the one later in the list is kept. The removals are
// stamped with the passed time, 5.
TEST(EventThinning, TheLastOfTheNewestStays) {
    auto journal = journal_of({ev("prayers", 10, 1), ev("prayers", 20, 2), ev("prayers", 20, 3)});
    const std::vector<storage::TimeRange> ranges{{0, 100}};
    EXPECT_EQ(thin(*journal, ranges, kPrayers, 5), 2u);
    EXPECT_EQ(numbers(*journal), (std::vector<int>{3}));
    EXPECT_EQ(removals(*journal), (Removals{2u, 5}));
}

// Newest goes by the event's time, not by its place in the list.
TEST(EventThinning, ANewerEventEarlierInTheListWins) {
    auto journal = journal_of({ev("prayers", 30, 1), ev("prayers", 20, 2)});
    const std::vector<storage::TimeRange> ranges{{0, 100}};
    thin(*journal, ranges, kPrayers, 5);
    EXPECT_EQ(numbers(*journal), (std::vector<int>{1}));
}

// A range includes its start and leaves out its end: 100 goes, 200 stays. The equipment event goes
// because its type isn't listed, and the event with neither type nor time counts as 0, before the
// range.
TEST(EventThinning, RangeEndsAndOtherTypes) {
    auto journal = journal_of(
        {ev("attack", 100, 1), ev("attack", 200, 2), ev("prayers", 150, 3), ev("equipment", 160, 4), json{{"n", -2}}});
    const std::vector<storage::TimeRange> ranges{{100, 200}};
    EXPECT_EQ(thin(*journal, ranges, kPrayers, 5), 2u);
    EXPECT_EQ(numbers(*journal), (std::vector<int>{2, 3, -2}));
}

TEST(EventThinning, AnEventWithoutTimeCountsAsZero) {
    auto outside = journal_of({ev("attack", std::nullopt, 1), ev("attack", 50, 2)});
    const std::vector<storage::TimeRange> later{{10, 100}};
    EXPECT_EQ(thin(*outside, later, kPrayers, 5), 1u);
    EXPECT_EQ(numbers(*outside), (std::vector<int>{1}));

    // With a range that starts at 0 the timeless events fall inside it, and one without a type is
    // treated like one of an unlisted type.
    auto inside = journal_of({ev("attack", std::nullopt, 1), json{{"n", -2}}});
    const std::vector<storage::TimeRange> from_zero{{0, 100}};
    EXPECT_EQ(thin(*inside, from_zero, kPrayers, 5), 2u);
    EXPECT_EQ(inside->size(), 0u);
}

// The first range keeps 40 and the second keeps 70. The event at 40 lies in both and isn't the
// newest of the second, but being kept by one range is enough. So 10 and 60 go.
TEST(EventThinning, OverlappingRangesKeepTheNewestForEachRange) {
    auto journal = journal_of({ev("prayers", 10, 1), ev("prayers", 40, 2), ev("prayers", 60, 3), ev("prayers", 70, 4)});
    const std::vector<storage::TimeRange> ranges{{0, 50}, {30, 100}};
    EXPECT_EQ(thin(*journal, ranges, kPrayers, 5), 2u);
    EXPECT_EQ(numbers(*journal), (std::vector<int>{2, 4}));
}

TEST(EventThinning, AnEarlierUnsavedTimeIsKept) {
    auto journal = journal_of({ev("gone", 200), ev("prayers", 10, 1), ev("prayers", 20, 2)});
    // Removes the first event at time 1, so the journal already has an unsaved change before the
    // thinning at 9. The count adds up to 2, while the earlier time must stay.
    journal->edit([](storage::JournalEntries& e) { e.remove_if([](std::size_t i) { return i == 0; }, 1); });
    const std::vector<storage::TimeRange> ranges{{0, 100}};
    EXPECT_EQ(thin(*journal, ranges, kPrayers, 9), 1u);
    EXPECT_EQ(removals(*journal), (Removals{2u, 1}));
}

}  // namespace
}  // namespace tickreel::storage
