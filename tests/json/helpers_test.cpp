#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/range_query.h"
#include "json/reader.h"
#include "json/region.h"
#include "json/value.h"
#include "json/writer.h"

namespace tickreel {
namespace {

using json::Value;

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
