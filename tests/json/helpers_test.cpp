#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/event_index.h"
#include "json/range_query.h"
#include "json/reader.h"
#include "json/region.h"
#include "json/value.h"
#include "json/writer.h"

namespace tickreel {
namespace {

using json::Value;

std::vector<std::int64_t> times(std::span<const Value* const> events) {
    std::vector<std::int64_t> out;
    for (const auto* e : events) out.push_back(state::event_ts(*e));
    return out;
}

TEST(EventIndex, GroupsByTypeInTimeOrder) {
    auto events = *json::parse(
        R"([{"type":"npc_kill","ts":30},{"type":"npc_kill","ts":10},{"type":"player_death","ts":20}])");
    auto index = pvm::index_events_by_type(events.get_ref<const Value::array_t&>());
    EXPECT_EQ(times(pvm::events_of(index, "npc_kill")), (std::vector<std::int64_t>{10, 30}));
    EXPECT_EQ(times(pvm::events_of(index, "player_death")), (std::vector<std::int64_t>{20}));
    EXPECT_TRUE(pvm::events_of(index, "NPC_KILL").empty());
}

TEST(EventIndex, UnusableTimesSortAsZeroAndEqualTimesKeepInputOrder) {
    auto events = *json::parse(R"([{"type":"a","ts":5,"n":1},{"type":"a","ts":12.5,"n":2},{"type":"a","ts":-4,"n":3},
        {"type":"a","ts":"12","n":4},{"type":"a","ts":5,"n":5},{"type":"a","n":6},
        {"type":"a","ts":9223372036854775808,"n":7},{"type":5},{"ts":1},[1],{"type":"A","ts":1}])");
    auto index = pvm::index_events_by_type(events.get_ref<const Value::array_t&>());
    std::vector<int> order;
    for (const auto* e : pvm::events_of(index, "a")) order.push_back((*e)["n"].get<int>());
    EXPECT_EQ(order, (std::vector<int>{3, 2, 4, 6, 7, 1, 5}));
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(pvm::events_of(index, "A").size(), 1u);

    auto list = pvm::events_of(index, "a");
    EXPECT_EQ(pvm::first_at_or_after(list, 0), 1u);
    EXPECT_EQ(pvm::first_at_or_after(list, 6), 7u);
    EXPECT_EQ(pvm::end_at_or_before(list, 0), 5u);
    EXPECT_EQ(pvm::end_at_or_before(list, -5), 0u);
}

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
    for (const auto& c : cases) EXPECT_EQ(state::event_ts(*json::parse(c.event)), c.ts) << c.event;
}

TEST(NextArrayString, YieldsOnlyTheTextItems) {
    auto v = *json::parse(R"({"list":["a",1,null,"b"],"obj":{"x":"y"}})");
    EXPECT_EQ(json_value::next_array_string(&v["list"]), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(json_value::next_array_string(&v["obj"]).empty());
    EXPECT_TRUE(json_value::next_array_string(nullptr).empty());
    EXPECT_EQ(json_value::next_array_string(v, "list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(json_value::next_array_string(v, "missing").empty());
    EXPECT_TRUE(json_value::next_array_string(Value("x"), "list").empty());
}

TEST(Region, PrintsItsKeysInByteOrder) {
    EXPECT_EQ(json::dump(ticks::Region::to_value(ticks::Region{10, 20, 300, 40})), R"({"h":40,"w":300,"x":10,"y":20})");
    EXPECT_EQ(json::dump(ticks::Region::to_value(std::nullopt)), "null");
}

TEST(RangeQuery, MatchesItsThreeKeysExactly) {
    using F = server::RangeQuery::Field;
    EXPECT_EQ(server::RangeQuery::field_from_str("from"), F::from);
    EXPECT_EQ(server::RangeQuery::field_from_str("to"), F::to);
    EXPECT_EQ(server::RangeQuery::field_from_str("kept"), F::kept);
    EXPECT_EQ(server::RangeQuery::field_from_str("From"), F::ignored);
    EXPECT_EQ(server::RangeQuery::field_from_str("x"), F::ignored);
}

TEST(ValueConverters, CopyMapsAndOptionalTexts) {
    std::map<std::string, Value, std::less<>> m{{"b", 1}, {"a", Value::array()}};
    EXPECT_EQ(json::dump(json_value::from_string_map(m)), R"({"a":[],"b":1})");
    std::string owned = "x";
    EXPECT_EQ(json::dump(json_value::from_opt_string_ref(&owned)), "\"x\"");
    EXPECT_EQ(json::dump(json_value::from_opt_str(std::nullopt)), "null");
    std::vector<std::string> list{"p", "q"};
    EXPECT_EQ(json::dump(json_value::from_str_list(list)), R"(["p","q"])");
}

}  // namespace
}  // namespace tickreel
