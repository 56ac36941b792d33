/*
 * Compares JSON text, byte for byte, between the two routes that produce it. Value objects filled
 * through json_value and printed by dump come out with their keys in byte order, while TextWriter
 * calls made through json_text keep the order of the calls. Number and string formatting is also
 * tested directly on the functions that append text. Some cases pass the result back through parse
 * or Reader to show what survives a round trip and what doesn't.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tickreel::json {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Plain digits run from 1e-5 up to 1e15; 1e-6 and 1e16 are the first cases in exponent form. A
// plain whole number keeps ".0", so 2.0 still reads as a float. NaN and both infinities have no
// JSON form and become null.
TEST(FloatForm, PrintsShortestDigitsInPlainOrExponentForm) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},        {1e-5, "0.00001"},
        {1e-6, "1e-6"},      {1.5e20, "1.5e+20"},
        {12.5, "12.5"},      {2.0, "2.0"},
        {-3.0, "-3.0"},      {100.0, "100.0"},
        {0.05, "0.05"},      {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},     {1.5e-7, "1.5e-7"},
        {9.2e18, "9.2e+18"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.0, "0.0"},        {-0.0, "-0.0"},
        {nan, "null"},       {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

TEST(WholeOrFloat, PrintsWholeValuesBelowTheBoundAsIntegers) {
    // Doubles of this size lie 1024 apart, so the neighbour towards zero is 9.2e18 - 1024 =
    // 9199999999999998976. It still prints as an integer, while 9.2e18 itself already takes the
    // float form.
    const double largest_below_bound = std::nextafter(9.2e18, 0.0);
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {2.0, "2"},
        {-3.0, "-3"},
        {-0.0, "0"},
        {12.5, "12.5"},
        {largest_below_bound, "9199999999999998976"},
        {9.2e18, "9.2e+18"},
        {-9.2e18, "-9.2e+18"},
        {1e19, "1e+19"},
        {nan, "null"},
        {-inf, "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_whole_or_f64(out, c.value);
        EXPECT_EQ(out, c.text);
        // The Value route has to give the same text as appending directly, down to -0.0 losing its
        // sign as the integer 0.
        EXPECT_EQ(dump(json_value::whole_or_f64(c.value)), c.text);
    }
}

}  // namespace
}  // namespace tickreel::json

namespace tickreel::json {
namespace {

TEST(StringForm, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and the "e" would become part of it.
    EXPECT_EQ(dump(Value("a\tb\"c\\d\x01"
                         "e\xC3\xA9/\x7F")),
              "\"a\\tb\\\"c\\\\d\\u0001e\xC3\xA9/\x7F\"");
    EXPECT_EQ(dump(Value("\b\f\n\r\x1f")), "\"\\b\\f\\n\\r\\u001f\"");
}

TEST(StringForm, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    std::string out;
    // The lone FF gives one replacement character. E2 82 begins a three-byte sequence that "z"
    // cuts short, and each of its two bytes gets its own replacement; "z" itself is kept.
    append_string(out, "a\xff\xC3\xA9\xE2\x82z\xF0\x9F\x98\x80");
    EXPECT_EQ(out, "\"a\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBDz\xF0\x9F\x98\x80\"");
    EXPECT_TRUE(parse(out));
}

TEST(KeyOrder, ValueFormPrintsKeysInByteOrder) {
    Value a;
    json_value::put_str(a, "title", "t");
    json_value::put_str(a, "kind", "k");
    json_value::put_str(a, "id", "i");
    EXPECT_EQ(dump(a), R"({"id":"i","kind":"k","title":"t"})");

    Value b;
    json_value::put_str(b, "shareUrl", "u");
    json_value::put_str(b, "shareId", "s");
    json_value::put_i64(b, "startMs", 5);
    json_value::put_bool(b, "starred", true);
    // Byte order puts capitals before small letters, so "Zed" comes first although it was added
    // last. "starred" precedes "startMs" because r sorts before t.
    json_value::put_bool(b, "Zed", false);
    EXPECT_EQ(dump(b), R"({"Zed":false,"shareId":"s","shareUrl":"u","starred":true,"startMs":5})");
}

TEST(KeyOrder, TextFormKeepsTheWritersOrder) {
    TextWriter w;
    w.begin_object();
    json_text::write_str(w, "title", "t");
    json_text::write_str(w, "kind", "k");
    json_text::write_str(w, "id", "i");
    // An absent optional still writes its key, with null as the value.
    json_text::write_opt_str(w, "note", std::nullopt);
    json_text::write_f64(w, "secs", 2.0);
    json_text::write_whole_or_f64(w, "dmg", 2.0);
    w.end_object();
    EXPECT_EQ(w.text(), R"({"title":"t","kind":"k","id":"i","note":null,"secs":2.0,"dmg":2})");
}

TEST(KeyOrder, EventReadFromTextIsWrittenBackInByteOrder) {
    // The exponent makes 1e3 a float, hence 1000.0 on the way out, while 5 stays an integer.
    auto v = parse(R"({"ts":5,"type":"x","tick":1e3})");
    ASSERT_TRUE(v);
    EXPECT_EQ(dump(*v), R"({"tick":1000.0,"ts":5,"type":"x"})");
}

TEST(Layout, PrettyIndentsTwoSpacesAndKeepsEmptyContainersOnOneLine) {
    auto v = parse(R"({"a":[1,{}],"b":{"c":[]},"d":"x"})");
    ASSERT_TRUE(v);
    EXPECT_EQ(dump(*v, Layout::pretty),
              "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": {\n    \"c\": []\n  },\n  \"d\": \"x\"\n}");
    EXPECT_EQ(dump(Value::object(), Layout::pretty), "{}");
    EXPECT_EQ(dump(*v), R"({"a":[1,{}],"b":{"c":[]},"d":"x"})");
}

TEST(ValueForm, ConvertersKeepNumberKindsAndNullOutNonFinite) {
    EXPECT_EQ(dump(json_value::from_f64_list(std::vector<double>{1.0, nan, 2.5})), "[1.0,null,2.5]");
    // A signed input that isn't negative is stored as the unsigned kind.
    EXPECT_TRUE(json_value::from_i64(7).is_number_unsigned());
    EXPECT_EQ(dump(json_value::from_opt_string(std::nullopt)), "null");
    Value obj;
    json_value::put_opt_f64(obj, "a", inf);
    json_value::put_f64(obj, "b", -0.0);
    json_value::put_u64(obj, "c", UINT64_MAX);
    json_value::put_i64(obj, "d", INT64_MIN);
    EXPECT_EQ(dump(obj), R"({"a":null,"b":-0.0,"c":18446744073709551615,"d":-9223372036854775808})");
}

TEST(ValueForm, PathThatIsNotUtf8IsRefused) {
    Value obj;
    auto bad = json_value::put_opt_path(obj, "p", std::filesystem::path("/tmp/\xff"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
    // The refusal comes back as an error value and leaves nothing in the object that the final
    // dump would show. An absent path is a success and writes null.
    ASSERT_TRUE(json_value::put_opt_path(obj, "p", std::nullopt));
    EXPECT_EQ(dump(obj), R"({"p":null})");
}

TEST(ValueForm, NonFiniteFloatReadBackFailsAsInvalidType) {
    TextWriter w;
    w.begin_object();
    json_text::write_f64(w, "secs", nan);
    w.end_object();
    Reader r(w.text());
    ASSERT_TRUE(r.begin_object());
    ASSERT_TRUE(r.next_key());
    auto secs = read_f64(r);
    ASSERT_FALSE(secs);
    // Column 12 is the last letter of null in {"secs":null}: writing NaN succeeds, and the loss
    // shows up only when a float is read back.
    EXPECT_EQ(secs.error().message, "invalid type: null, expected f64 at line 1 column 12");
}

}  // namespace
}  // namespace tickreel::json
