/*
 * Checks the grouping of journal events by type and the lookups on that grouping, by type alone or
 * by type and time range. Events are loose JSON values, so the tests mix in wrong types and
 * missing fields to fix what is skipped and what counts as time zero. The two readers for single
 * fields, event_ts and string_field, are tested on their own at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "state/storage/event_index.h"
#include "state/storage/event_journal.h"

namespace tickreel {
namespace {

using Value = nlohmann::json;

// Reduces a lookup result to its times, using the same event_ts rule that the tests below pin
// down.
std::vector<std::int64_t> times(std::span<const Value* const> events) {
    std::vector<std::int64_t> out;
    for (const auto* e : events) out.push_back(storage::event_ts(*e));
    return out;
}

TEST(EventIndex, GroupsByTypeInTimeOrder) {
    auto events =
        *json::parse(R"([{"type":"npc_kill","ts":30},{"type":"npc_kill","ts":10},{"type":"player_death","ts":20}])");
    // get_ref hands over the parsed array itself without copying it, and throws if the value is
    // not an array.
    auto index = storage::index_events_by_type(events.get_ref<const Value::array_t&>());
    EXPECT_EQ(times(storage::events_of_type(index, "npc_kill")), (std::vector<std::int64_t>{10, 30}));
    EXPECT_EQ(times(storage::events_of_type(index, "player_death")), (std::vector<std::int64_t>{20}));
    EXPECT_TRUE(storage::events_of_type(index, "NPC_KILL").empty());
}

// Events 2, 4, 6 and 7 have a fraction, a text, no time and a number one past the int64 range, so
// they sort as 0, after -4 and before 5. Within equal times the input order stays, which needs a
// stable sort. Entries without a text type, and the one that is not an object, are left out, so
// "a" and "A" are the two groups.
TEST(EventIndex, UnusableTimesSortAsZeroAndEqualTimesKeepInputOrder) {
    auto events = *json::parse(R"([{"type":"a","ts":5,"n":1},{"type":"a","ts":12.5,"n":2},{"type":"a","ts":-4,"n":3},
        {"type":"a","ts":"12","n":4},{"type":"a","ts":5,"n":5},{"type":"a","n":6},
        {"type":"a","ts":9223372036854775808,"n":7},{"type":5},{"ts":1},[1],{"type":"A","ts":1}])");
    auto index = storage::index_events_by_type(events.get_ref<const Value::array_t&>());
    std::vector<int> order;
    // The const operator[] requires the key to exist, so an event of type "a" added to this list
    // needs an "n".
    for (const auto* e : storage::events_of_type(index, "a")) order.push_back((*e)["n"].get<int>());
    EXPECT_EQ(order, (std::vector<int>{3, 2, 4, 6, 7, 1, 5}));
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(storage::events_of_type(index, "A").size(), 1u);
}

// Both ends belong to the range, and equal times on an end are all returned: 20 to 20 finds two
// events. A range whose start lies after its end is empty, as is a type that does not occur.
TEST(EventIndex, EventsBetweenIncludeBothEnds) {
    auto events = *json::parse(R"([{"type":"a","ts":10},{"type":"a","ts":20},{"type":"a","ts":20},{"type":"a","ts":30},
        {"type":"b","ts":20}])");
    auto index = storage::index_events_by_type(events.get_ref<const Value::array_t&>());
    struct Case {
        std::int64_t from, to;
        std::vector<std::int64_t> times;
    } cases[] = {
        {10, 30, {10, 20, 20, 30}}, {11, 29, {20, 20}}, {20, 20, {20, 20}}, {21, 29, {}}, {31, 40, {}}, {30, 10, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(times(storage::events_between(index, "a", c.from, c.to)), c.times) << c.from << ".." << c.to;
    }
    EXPECT_TRUE(storage::events_between(index, "c", 0, 100).empty());
}

// Only JSON integers within int64 count, down to its lowest value. 1.0 is refused for its floating
// point form, and a number too large becomes 0 instead of wrapping round to a negative time.
TEST(EventTime, IsTheIntegerTsOrZero) {
    struct Case {
        const char* event;
        std::int64_t ts;
    } cases[] = {
        {R"({"ts":42})", 42},
        {R"({"ts":-9223372036854775808})", INT64_MIN},
        {R"({"ts":9223372036854775807})", INT64_MAX},
        {R"({"ts":9223372036854775808})", 0},
        {R"({"ts":1.0})", 0},
        {R"({"ts":"1"})", 0},
        {R"({})", 0},
        {R"([1])", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(storage::event_ts(*json::parse(c.event)), c.ts) << c.event;
}

// An empty text is treated like a missing field, so callers need a single check. The last case is
// an array that contains the word "name" but has no such key, and it gives no result.
TEST(StringField, OnlyANonEmptyTextCounts) {
    auto event = *json::parse(R"({"name":"Zulrah","empty":"","number":5,"list":["x"]})");
    EXPECT_EQ(storage::string_field(event, "name"), "Zulrah");
    EXPECT_FALSE(storage::string_field(event, "empty"));
    EXPECT_FALSE(storage::string_field(event, "number"));
    EXPECT_FALSE(storage::string_field(event, "list"));
    EXPECT_FALSE(storage::string_field(event, "missing"));
    EXPECT_FALSE(storage::string_field(Value::array({"name"}), "name"));
}

}  // namespace
}  // namespace tickreel
