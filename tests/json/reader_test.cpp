/*
 * Checks the JSON reader at three levels: `parse` for whole documents, Reader for taking one token
 * at a time, and read_record for filling a struct from a table of fields. Refusals are mostly
 * compared word for word, with line and column, so a change of wording or of where the reader
 * stops shows up here. The last tests cover the skip that keeps no nesting levels and therefore
 * has no depth limit.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/writer.h"

namespace tickreel::json {
namespace {

// Gives "accepted" on success, so one table of strings can hold both outcomes.
std::string parse_error(std::string_view text, ReadOptions options = {}) {
    auto v = parse(text, options);
    return v ? "accepted" : v.error().message;
}

// Lines and columns count from 1, and column 0 means that nothing was read. A repeated key is
// reported at its closing quote: in the first case the second "fps" fills columns 11 to 15.
// Cut-off text is reported at its last byte, and trailing text at its first.
TEST(Parse, RefusesWithTheFixedMessagesAndPosition) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"fps":30,"fps":30})", "duplicate field `fps` at line 1 column 15"},
        {"{\n  \"fps\": 30,\n  \"fps\": 60\n}", "duplicate field `fps` at line 3 column 7"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800x")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

// Repeated keys are refused by default; with keep_last the later value replaces the earlier one.
TEST(Parse, KeepsTheLastOfARepeatedKeyWhenAskedTo) {
    auto v = parse(R"({"a":1,"a":[2]})", {.duplicates = Duplicates::keep_last});
    ASSERT_TRUE(v);
    EXPECT_EQ(dump(*v), R"({"a":[2]})");
}

// The 128th level is the one refused. In the last case the object is level 1 and its opening takes
// 5 bytes, so the 127th bracket is level 128 and stands at column 5 + 127 = 132.
TEST(Parse, NestingOf127IsAcceptedAnd128Refused) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(parse_error(nested(127)), "accepted");
    EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(parse_error(R"({"a":)" + nested(127) + "}"), "recursion limit exceeded at line 1 column 132");
}

// Over four million brackets: both parse and skip_value must stop at level 128 and not recurse
// once for each.
TEST(Parse, FourMebibytesOfOpenBracketsFailWithoutExhaustingTheStack) {
    const std::string brackets(4 << 20, '[');
    EXPECT_EQ(parse_error(brackets), "recursion limit exceeded at line 1 column 128");
    Reader r(brackets);
    auto skipped = r.skip_value();
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().message, "recursion limit exceeded at line 1 column 128");
}

// Integers stay exact as far as 64 bits reach. One past either end becomes a double, and so does
// -0, which would lose its sign as an integer. 1e-400 sinks to 0.0, although 1e400 is refused.
TEST(Parse, NumbersKeepTheirSubKind) {
    auto v = parse(
        R"([0,18446744073709551615,-9223372036854775808,18446744073709551616,-0,1.0,1e3,-9223372036854775809,1e-400])");
    ASSERT_TRUE(v);
    const auto& a = *v;
    EXPECT_TRUE(a[0].is_number_unsigned());
    EXPECT_EQ(a[1].get<std::uint64_t>(), UINT64_MAX);
    // is_number_integer is true for unsigned values as well, so the second check is what shows
    // that this one is signed.
    EXPECT_TRUE(a[2].is_number_integer() && !a[2].is_number_unsigned());
    EXPECT_EQ(a[2].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE(a[3].is_number_float());
    EXPECT_EQ(dump(a),
              "[0,18446744073709551615,-9223372036854775808,1.8446744073709552e+19,-0.0,1.0,1000.0,"
              "-9.223372036854776e+18,0.0]");
}

TEST(Parse, ResolvesEscapesAndSurrogatePairs) {
    auto v = parse(R"(["a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00z", "\u0041é"])");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)[0].get<std::string>(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80z");
    EXPECT_EQ((*v)[1].get<std::string>(), "A\xC3\xA9");
    EXPECT_FALSE(parse(R"("\ud83d")"));
    EXPECT_FALSE(parse(R"("\ude00")"));
    EXPECT_FALSE(parse(R"("\x")"));
}

// 5.0 is refused even though it is a whole number, and 4294967296 is one more than a u32 holds.
// Errors point at the value's last byte, except for the array: its bracket is at column 9 but
// hasn't been consumed, so the error says 8.
TEST(PullReader, RecordReaderRefusesAFloatWhereAnIntegerIsDue) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"fps": 5.0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 11"},
        {R"({"fps": "30"})", "invalid type: string \"30\", expected u32 at line 1 column 12"},
        {R"({"fps": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
        {R"({"fps": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
        {R"({"fps": [1]})", "invalid type: sequence, expected u32 at line 1 column 8"},
        {R"({"fps": null})", "invalid type: null, expected u32 at line 1 column 12"},
        {R"({"fps": true})", "invalid type: boolean `true`, expected u32 at line 1 column 12"},
        {R"({"fps": 30})", "30"},
    };
    for (const auto& c : cases) {
        Reader r(c.text);
        ASSERT_TRUE(r.begin_object());
        auto key = r.next_key();
        // The outer result tells whether reading worked and the inner optional whether there was
        // another key, hence the two stars.
        ASSERT_TRUE(key && *key && **key == "fps");
        auto fps = read_unsigned(r, UINT32_MAX, "u32");
        EXPECT_EQ(fps ? std::to_string(*fps) : fps.error().message, c.message) << c.text;
    }
}

TEST(PullReader, WalksARecordSkippingUnknownKeys) {
    Reader r(R"( {"skip": {"x": [1, {"y": null}], "z": "\u0041"}, "n": -7, "s": "a\nb", "f": 3, "b": false} )");
    ASSERT_TRUE(r.begin_object());
    std::int64_t n = 0;
    std::string s;
    double f = 0;
    bool b = true;
    // Each key's value must be read or skipped before the next key is asked for. An empty key
    // marks the closing brace, and read_f64 takes the integer 3 as 3.0.
    for (;;) {
        auto key = r.next_key();
        ASSERT_TRUE(key) << key.error().message;
        if (!*key) break;
        if (**key == "n")
            n = *read_signed(r, INT64_MIN, INT64_MAX, "i64");
        else if (**key == "s")
            s = *read_text(r);
        else if (**key == "f")
            f = *read_f64(r);
        else if (**key == "b")
            b = *read_boolean(r);
        else
            ASSERT_TRUE(r.skip_value());
    }
    // Blanks after the record are allowed; other text there would be an error.
    EXPECT_TRUE(r.finish());
    EXPECT_EQ(n, -7);
    EXPECT_EQ(s, "a\nb");
    EXPECT_EQ(f, 3.0);
    EXPECT_FALSE(b);
    EXPECT_EQ(r.depth(), 0u);
}

TEST(PullReader, ReportsAMissingFieldAtTheClosingBrace) {
    Reader r("{\n}");
    ASSERT_TRUE(r.begin_object());
    auto key = r.next_key();
    ASSERT_TRUE(key && !*key);
    EXPECT_EQ(r.error(missing_field("fps")).message, "missing field `fps` at line 2 column 1");
}

// Two choices are joined with "or", while three become a list after "one of". Text is shown with
// its quotes escaped.
TEST(Messages, ListTheExpectedWordsInTheirFixedShape) {
    std::string_view three[] = {"boss", "death", "manual"};
    std::string_view two[] = {"h264", "av1"};
    EXPECT_EQ(unknown_variant("x", three), "unknown variant `x`, expected one of `boss`, `death`, `manual`");
    EXPECT_EQ(unknown_variant("x", two), "unknown variant `x`, expected `h264` or `av1`");
    EXPECT_EQ(unknown_field("k", two), "unknown field `k`, expected `h264` or `av1`");
    EXPECT_EQ(describe(Value(5.0)), "floating point `5.0`");
    EXPECT_EQ(describe(Value("a\"b")), "string \"a\\\"b\"");
    EXPECT_EQ(describe(Value::object()), "map");
}

}  // namespace
}  // namespace tickreel::json

namespace tickreel::json {
namespace {

struct Sample {
    std::uint32_t fps = 0;
    std::optional<std::string> title;
};

// The callback in read_sample gets a field's index in this table, so the order matters: 0 is fps
// and 1 is title. Only fps is required.
constexpr Field sample_fields[] = {{"fps", true}, {"title"}};

std::string read_sample(std::string_view text, bool refuse_unknown = false) {
    Sample out;
    Reader r(text);
    RecordShape shape{"Sample", sample_fields, refuse_unknown};
    // Called once the key has been read, and it must take the value, or the reader is left in the
    // middle of the record.
    auto s = read_record(r, shape, [&](std::size_t field) -> Status {
        if (field == 0) {
            auto fps = read_unsigned(r, UINT32_MAX, "u32");
            if (!fps) return std::unexpected(fps.error());
            out.fps = static_cast<std::uint32_t>(*fps);
            return {};
        }
        // take_null consumes a null and leaves any other value for read_text. A null title
        // therefore ends up the same as a missing one.
        auto null = r.take_null();
        if (!null) return std::unexpected(null.error());
        if (*null) return {};
        auto title = read_text(r);
        if (!title) return std::unexpected(title.error());
        out.title = *title;
        return {};
    });
    // Only a record that was read whole is checked for trailing text, so the first error is the
    // one returned.
    if (s) s = r.finish();
    if (!s) return s.error().message;
    return fmt::format("fps={} title={}", out.fps, out.title.value_or("-"));
}

// Unknown keys are skipped, even when repeated, unless refuse_unknown is set; a known key may come
// only once. Names match with their case, so "Fps" is unknown. The missing field is reported at
// the closing brace, column 13.
TEST(ReadRecord, AppliesTheReaderConventions) {
    struct Case {
        std::string text;
        bool refuse_unknown;
        std::string result;
    } cases[] = {
        {R"({"fps":30})", false, "fps=30 title=-"},
        {R"({"title":null,"fps":30,"x":{"deep":[1,2,{}]},"x":1})", false, "fps=30 title=-"},
        {R"({"fps":30,"title":"a"})", false, "fps=30 title=a"},
        {R"({"fps":30,"fps":30})", false, "duplicate field `fps` at line 1 column 15"},
        {R"({"title":"a"})", false, "missing field `fps` at line 1 column 13"},
        {R"({"fps":30,"Fps":1})", true, "unknown field `Fps`, expected `fps` or `title` at line 1 column 15"},
        {R"([30])", false, "invalid type: sequence, expected struct Sample at line 1 column 0"},
        {R"(5)", false, "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {R"({"fps":30} {})", false, "trailing characters at line 1 column 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_sample(c.text, c.refuse_unknown), c.result) << c.text;
}

// A refused next_key consumes nothing: the array's first element is still there afterwards.
TEST(PullReader, RefusesKeysAndElementsOutsideTheirContainers) {
    Reader r("[1]");
    EXPECT_FALSE(r.next_key());
    ASSERT_TRUE(r.begin_array());
    EXPECT_FALSE(r.next_key());
    EXPECT_TRUE(*r.next_element());
}

// What an unleveled skip makes of `text` followed by ",7]": "7" when it skipped the value and the reader
// went on, else the error.
std::string skip_then_read(const std::string& text) {
    // The 7 after the value shows that the skip stopped exactly at its end. The bracket in front
    // moves each column one to the right of its place in `text`.
    std::string doc = "[" + text + ",7]";
    Reader r(doc);
    if (!r.begin_array() || !*r.next_element()) return "no array";
    if (auto s = r.skip_value_unleveled(); !s) return s.error().message;
    auto more = r.next_element();
    if (!more || !*more) return "no next element";
    auto n = r.read_number();
    return n ? std::to_string(n->u) : n.error().message;
}

// Skipped strings are only searched for their closing quote, so bytes that aren't UTF-8 and lone
// surrogates get through, in keys too. Control characters, bad escapes and faults in the structure
// are still refused. "nul" fails at column 5, on the comma that stands where its last letter is
// due.
TEST(PullReader, SkipsWithoutLevelsAndScansSkippedStringsForTheirEndOnly) {
    struct Case {
        std::string text;
        std::string result;
    } cases[] = {
        {R"({"a":[1,{"b":null}],"a":true,"c":"x"})", "7"},
        {"[]", "7"},
        {"{}", "7"},
        {"-1.5e3", "7"},
        {"\"\xff\xfe\"", "7"},
        {R"("\ud83d")", "7"},
        {R"({"\udc00":1})", "7"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {R"("\x")", "invalid escape at line 1 column 4"},
        {R"("\u12g4")", "invalid escape at line 1 column 7"},
        {"[1,]", "trailing comma at line 1 column 5"},
        {R"({"a":1,})", "trailing comma at line 1 column 9"},
        {R"({"a" 1})", "expected `:` at line 1 column 7"},
        {"[1 2]", "expected `,` or `]` at line 1 column 5"},
        {"01", "invalid number at line 1 column 3"},
        {"nul", "expected ident at line 1 column 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(skip_then_read(c.text), c.result) << c.text;
}

// parse would refuse this at level 128. In the unclosed case the outer bracket and the million
// others fill the columns up to 1,000,001, so the comma at 1,000,002 is where a value was
// expected.
TEST(PullReader, SkipsAMillionNestedBracketsWithoutLevels) {
    const std::size_t deep = 1'000'000;
    std::string text = std::string(deep, '[') + std::string(deep, ']');
    EXPECT_EQ(skip_then_read(text), "7");
    EXPECT_EQ(skip_then_read(std::string(deep, '[')), "expected value at line 1 column 1000002");
}

}  // namespace
}  // namespace tickreel::json
