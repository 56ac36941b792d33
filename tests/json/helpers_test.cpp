#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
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
