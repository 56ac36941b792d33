/*
 * Checks thin_events, which removes the events inside given time ranges but keeps, for each range,
 * the newest one of a listed type. Every event made by `ev` carries a number, so a test can name
 * the survivors in their order. The journal is changed in place: `removed` adds up what went, and
 * `dirty_since` takes the last argument as the time of the unsaved change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/thinning.h"

namespace tickreel::events {
namespace {

using nlohmann::json;

// Without a time the "ts" key is left out altogether, not set to null.
json ev(std::string type, std::optional<std::int64_t> ts, int n = 0) {
    json e{{"type", std::move(type)}, {"n", n}};
    if (ts) e["ts"] = *ts;
    return e;
}

// -1 stands for an object without a number and -2 for an entry that isn't an object.
std::vector<int> numbers(const state::EventJournal& journal) {
    std::vector<int> out;
    for (const json& e : journal.events) out.push_back(e.is_object() ? e.value("n", -1) : -2);
    return out;
}

state::EventJournal journal_of(std::vector<json> events) {
    state::EventJournal journal;
    journal.events = std::move(events);
    return journal;
}

const std::vector<std::string_view> kPrayers{"prayers"};

// A call that removes nothing must not mark the journal as unsaved.
TEST(EventThinning, NoRangesRemoveNothing) {
    auto journal = journal_of({ev("prayers", 10, 1), ev("prayers", 20, 2)});
    EXPECT_EQ(thin_events(journal, {}, kPrayers, 5), 0u);
    EXPECT_EQ(numbers(journal), (std::vector<int>{1, 2}));
    EXPECT_EQ(journal.removed, 0u);
    EXPECT_FALSE(journal.dirty_since);
}

// With no listed types nothing is spared, so even the newest prayers event in the range goes.
TEST(EventThinning, NoTypesRemoveEveryEventInARange) {
    auto journal = journal_of({ev("prayers", 10, 1), ev("attack", 50, 2), ev("prayers", 200, 3)});
    const std::vector<TimeRange> ranges{{0, 100}};
    EXPECT_EQ(thin_events(journal, ranges, {}, 5), 2u);
    EXPECT_EQ(numbers(journal), (std::vector<int>{3}));
}

// Events 2 and 3 share the time 20, and the tie goes to the one later in the list.
TEST(EventThinning, TheLastOfTheNewestStays) {
    auto journal = journal_of({ev("prayers", 10, 1), ev("prayers", 20, 2), ev("prayers", 20, 3)});
    const std::vector<TimeRange> ranges{{0, 100}};
    EXPECT_EQ(thin_events(journal, ranges, kPrayers, 5), 2u);
    EXPECT_EQ(numbers(journal), (std::vector<int>{3}));
    EXPECT_EQ(journal.removed, 2u);
    EXPECT_EQ(journal.dirty_since, 5);
}

// Newest means the highest time, not the last place in the list.
TEST(EventThinning, ANewerEventEarlierInTheListWins) {
    auto journal = journal_of({ev("prayers", 30, 1), ev("prayers", 20, 2)});
    const std::vector<TimeRange> ranges{{0, 100}};
    thin_events(journal, ranges, kPrayers, 5);
    EXPECT_EQ(numbers(journal), (std::vector<int>{1}));
}

// A range includes its start and excludes its end: the attack at 100 goes and the one at 200
// stays. The text entry counts as time 0, outside the range.
TEST(EventThinning, RangeEndsAndOtherTypes) {
    auto journal = journal_of({ev("attack", 100, 1), ev("attack", 200, 2), ev("prayers", 150, 3),
                               ev("equipment", 160, 4), json("not an object")});
    const std::vector<TimeRange> ranges{{100, 200}};
    EXPECT_EQ(thin_events(journal, ranges, kPrayers, 5), 2u);
    EXPECT_EQ(numbers(journal), (std::vector<int>{2, 3, -2}));
}

// Time 0 lies before a range that starts at 10 but inside one that starts at 0, where the text
// entry goes too.
TEST(EventThinning, AnEventWithoutTimeCountsAsZero) {
    auto outside = journal_of({ev("attack", std::nullopt, 1), ev("attack", 50, 2)});
    const std::vector<TimeRange> later{{10, 100}};
    EXPECT_EQ(thin_events(outside, later, kPrayers, 5), 1u);
    EXPECT_EQ(numbers(outside), (std::vector<int>{1}));

    auto inside = journal_of({ev("attack", std::nullopt, 1), json("text")});
    const std::vector<TimeRange> from_zero{{0, 100}};
    EXPECT_EQ(thin_events(inside, from_zero, kPrayers, 5), 2u);
    EXPECT_TRUE(inside.events.empty());
}

// The first range keeps event 2, at 40, and the second event 4, at 70. Event 2 lies in both ranges
// and survives because one of them keeps it.
TEST(EventThinning, OverlappingRangesKeepTheNewestForEachRange) {
    auto journal = journal_of({ev("prayers", 10, 1), ev("prayers", 40, 2), ev("prayers", 60, 3), ev("prayers", 70, 4)});
    const std::vector<TimeRange> ranges{{0, 50}, {30, 100}};
    EXPECT_EQ(thin_events(journal, ranges, kPrayers, 5), 2u);
    EXPECT_EQ(numbers(journal), (std::vector<int>{2, 4}));
}

// The older time 1 wins over the new 9, and the count goes on from 4 to 5.
TEST(EventThinning, AnEarlierUnsavedTimeIsKept) {
    auto journal = journal_of({ev("prayers", 10, 1), ev("prayers", 20, 2)});
    journal.dirty_since = 1;
    journal.removed = 4;
    const std::vector<TimeRange> ranges{{0, 100}};
    EXPECT_EQ(thin_events(journal, ranges, kPrayers, 9), 1u);
    EXPECT_EQ(journal.dirty_since, 1);
    EXPECT_EQ(journal.removed, 5u);
}

}  // namespace
}  // namespace tickreel::events
