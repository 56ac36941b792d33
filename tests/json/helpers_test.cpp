#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/range_query.h"
#include "json/reader.h"
#include "json/region.h"
#include "json/text.h"
#include "json/value.h"
#include "json/writer.h"

namespace tickreel {
namespace {

using json::Value;

TEST(TrimDoubleQuotes, RemovesEveryQuoteAtEitherEndOnly) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {R"("/mnt/games/Tickreel")", "/mnt/games/Tickreel"},
        {R"("""a""")", "a"},
        {R"("""")", ""},
        {R"( "a" )", R"( "a" )"},
        {R"(a"b)", R"(a"b)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::trim_double_quotes(c.in), c.out) << c.in;
}

TEST(SplitTrim, KeepsEmptyPiecesAndTrimsWhiteSpace) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(text::split_trim(" a , b,c ", ','), (V{"a", "b", "c"}));
    EXPECT_EQ(text::split_trim("a,,b", ','), (V{"a", "", "b"}));
    EXPECT_EQ(text::split_trim("a,", ','), (V{"a", ""}));
    EXPECT_EQ(text::split_trim("", ','), (V{""}));
    EXPECT_EQ(text::split_trim("\t solo \n", ','), (V{"solo"}));
    EXPECT_EQ(text::split_trim("\xC2\xA0x\xE3\x80\x80,\xC3\xA9", ','), (V{"x", "\xC3\xA9"}));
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
