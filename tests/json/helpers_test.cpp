/*
 * Checks that next_array_string collects the text items of a JSON array in order, and gives an
 * empty list for anything else.
 */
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
    // This form looks the key up first; a missing key or a root that isn't an object also gives an
    // empty list.
    EXPECT_EQ(json_value::next_array_string(v, "list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(json_value::next_array_string(v, "missing").empty());
    EXPECT_TRUE(json_value::next_array_string(Value("x"), "list").empty());
}

}  // namespace
}  // namespace tickreel
