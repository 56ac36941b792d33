/*
 * Pins down the text form of a segment record and the arithmetic on its times. A record goes out
 * through segment_json, segment_line or write_json and comes back through read_segment_line for a
 * single line or deserialize_list for an array, and the two directions must agree. The reader
 * takes more forms than the writer makes, so the tables mark where that tolerance ends. The
 * remaining tests cover durations that are not finite or are out of range, and when one segment
 * counts as the continuation of another.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "buffer/segment.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tickreel::buffer {
namespace {

// The one record most tests start from; only `seen` varies, because it is the field whose key may
// be absent from the text.
Segment sample(std::optional<std::int64_t> seen) {
    return {.run = "1700000000000",
            .file = "seg_000001.ts",
            .pdt = 1714550400000,
            .dur = 2.0,
            .seen = seen,
            .bytes = 123456};
}

TEST(SegmentLine, WithSeenHasSixKeysInDeclaredOrder) {
    // A whole duration keeps its `.0`, and segment_line ends in a newline, which segment_json
    // leaves off.
    EXPECT_EQ(segment_line(sample(1714550402100)),
              "{\"run\":\"1700000000000\",\"file\":\"seg_000001.ts\",\"pdt\":1714550400000,\"dur\":2.0,"
              "\"seen\":1714550402100,\"bytes\":123456}\n");
}

TEST(SegmentLine, WithoutSeenLeavesTheKeyOut) {
    EXPECT_EQ(segment_line(sample(std::nullopt)),
              "{\"run\":\"1700000000000\",\"file\":\"seg_000001.ts\",\"pdt\":1714550400000,\"dur\":2.0,"
              "\"bytes\":123456}\n");
}

TEST(SegmentLine, BothFormsReadBackToTheSameRecord) {
    for (auto seen : {std::optional<std::int64_t>(5), std::optional<std::int64_t>()}) {
        auto read = read_segment_line(segment_line(sample(seen)));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, sample(seen));
    }
}

// 2.002 has no exact binary form, so the writer must choose the shortest digits that read back to
// the same double; the second check compares with plain equality for that reason.
TEST(SegmentLine, DurationsKeepTheirShortestForm) {
    Segment s = sample(std::nullopt);
    s.dur = 2.002;
    EXPECT_NE(segment_json(s).find("\"dur\":2.002,"), std::string::npos);
    EXPECT_EQ(read_segment_line(segment_json(s))->dur, 2.002);
}

// JSON has no way to write infinity. The null keeps the line valid JSON, but `dur` is required to
// be a number, so the record is refused on reading and not given a made-up length.
TEST(SegmentLine, NonFiniteDurationIsWrittenNullAndDoesNotReadBack) {
    Segment s = sample(std::nullopt);
    s.dur = std::numeric_limits<double>::infinity();
    std::string text = segment_json(s);
    EXPECT_NE(text.find("\"dur\":null,"), std::string::npos);
    EXPECT_FALSE(read_segment_line(text));
}

TEST(SegmentLine, EscapesRunAndFileAsJsonStrings) {
    Segment s = sample(std::nullopt);
    s.run = "a\"b\\c";
    auto read = read_segment_line(segment_json(s));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->run, "a\"b\\c");
}

struct ReadCase {
    const char* name;
    const char* line;
    bool ok;
};

class SegmentLineReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SegmentLineReading, AcceptsOrRejects) {
    auto read = read_segment_line(GetParam().line);
    EXPECT_EQ(read.has_value(), GetParam().ok) << (read ? "" : read.error().message);
}

// The array form goes by position (run, file, pdt, dur, seen, bytes), and only the last two may be
// left off, so 4 elements pass while 3 and 7 fail. In the object form a null is fine for `seen`
// but not for `bytes`. Integer fields refuse any number with a fraction part, even 5.0, and are
// held to their type: pdt to the signed 64-bit range, bytes to 0 through 18446744073709551615.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentLineReading,
    ::testing::Values(
        ReadCase{"keys_in_any_order", R"({"bytes":1,"dur":2,"pdt":3,"file":"f","run":"r"})", true},
        ReadCase{"extra_keys_ignored", R"({"run":"r","file":"f","pdt":3,"dur":2.0,"x":{"y":[1,{"z":null}]},"w":true})",
                 true},
        ReadCase{"whitespace_around", " \t{\"run\":\"r\",\"file\":\"f\",\"pdt\":3,\"dur\":2.0}\r\n", true},
        ReadCase{"array_form_full", R"(["r","f",3,2.0,5,7])", true},
        ReadCase{"array_form_without_seen_and_bytes", R"(["r","f",3,2.0])", true},
        ReadCase{"array_too_long", R"(["r","f",3,2.0,5,7,8])", false},
        ReadCase{"array_too_short", R"(["r","f",3])", false},
        ReadCase{"missing_run", R"({"file":"f","pdt":3,"dur":2.0})", false},
        ReadCase{"missing_dur", R"({"run":"r","file":"f","pdt":3})", false},
        ReadCase{"duplicate_dur", R"({"run":"r","file":"f","pdt":3,"dur":2.0,"dur":2.0})", false},
        ReadCase{"pdt_with_fraction", R"({"run":"r","file":"f","pdt":1.5,"dur":2.0})", false},
        ReadCase{"pdt_whole_float", R"({"run":"r","file":"f","pdt":5.0,"dur":2.0})", false},
        ReadCase{"pdt_above_i64", R"({"run":"r","file":"f","pdt":9223372036854775808,"dur":2.0})", false},
        ReadCase{"pdt_at_i64_min", R"({"run":"r","file":"f","pdt":-9223372036854775808,"dur":2.0})", true},
        ReadCase{"dur_null", R"({"run":"r","file":"f","pdt":3,"dur":null})", false},
        ReadCase{"dur_string", R"({"run":"r","file":"f","pdt":3,"dur":"2"})", false},
        ReadCase{"run_number", R"({"run":1,"file":"f","pdt":3,"dur":2.0})", false},
        ReadCase{"seen_null", R"({"run":"r","file":"f","pdt":3,"dur":2.0,"seen":null})", true},
        ReadCase{"seen_float", R"({"run":"r","file":"f","pdt":3,"dur":2.0,"seen":1.5})", false},
        ReadCase{"bytes_null", R"({"run":"r","file":"f","pdt":3,"dur":2.0,"bytes":null})", false},
        ReadCase{"bytes_negative", R"({"run":"r","file":"f","pdt":3,"dur":2.0,"bytes":-1})", false},
        ReadCase{"bytes_u64_max", R"({"run":"r","file":"f","pdt":3,"dur":2.0,"bytes":18446744073709551615})", true},
        ReadCase{"trailing_text", R"({"run":"r","file":"f","pdt":3,"dur":2.0} x)", false},
        ReadCase{"two_values", R"({"run":"r","file":"f","pdt":3,"dur":2.0}{})", false},
        ReadCase{"not_an_object", R"("run")", false}, ReadCase{"empty", "", false},
        ReadCase{"broken", R"({"run":"r","file")", false}),
    [](const auto& info) { return info.param.name; });

// Lines in the writer's own form take a shorter road than other lines: on every line near that form,
// both roads must give the same segment, or fail alike.
TEST(SegmentLine, LinesNearTheWritersFormReadAsTheGeneralReaderReadsThem) {
    const std::string head = R"({"run":"1700000000000","file":"seg_000001.ts",)";
    // Each line departs from the written form in a small way, or sits at a limit of it: signs,
    // leading zeros, exponents, numbers of 18 to 20 digits, escapes, a raw tab, non-ASCII bytes,
    // empty strings, a missing brace. Such places are where a quick parser most easily accepts or
    // computes something else. For example, 9999999999999999999 still fits an unsigned 64-bit
    // `bytes`, while 18446744073709551616 is one too many.
    const std::vector<std::string> lines{
        segment_json(sample(std::nullopt)),
        segment_json(sample(-5)),
        head + R"("pdt":-1714550400000,"dur":0.5,"seen":0,"bytes":0})",
        head + R"("pdt":0,"dur":2.000000000000001,"bytes":9999999999999999999})",
        head + R"("pdt":999999999999999999,"dur":3600.0,"bytes":1})",
        head + R"("pdt":9223372036854775807,"dur":2.0,"bytes":1})",
        head + R"("pdt":-0,"dur":2.0,"bytes":1})",
        head + R"("pdt":-01,"dur":2.0,"bytes":1})",
        head + R"("pdt":012,"dur":2.0,"bytes":1})",
        head + R"("pdt":1.0,"dur":2.0,"bytes":1})",
        head + R"("pdt":1,"dur":2,"bytes":1})",
        head + R"("pdt":1,"dur":2.0e3,"bytes":1})",
        head + R"("pdt":1,"dur":-2.0,"bytes":1})",
        head + R"("pdt":1,"dur":02.0,"bytes":1})",
        head + R"("pdt":1,"dur":2.,"bytes":1})",
        head + R"("pdt":1,"dur":2.0,"seen":null,"bytes":1})",
        head + R"("pdt":1,"dur":2.0,"bytes":18446744073709551616})",
        head + R"("pdt":1,"dur":2.0,"bytes":-1})",
        head + R"("pdt":1,"dur":2.0})",
        head + R"("pdt":1,"dur":2.0,"bytes":1} )",
        head + R"("pdt":1,"dur":2.0,"bytes":1}x)",
        head + R"("pdt":1,"dur":2.0,"bytes":1,"x":2})",
        R"({"run":"a\"b","file":"seg_000001.ts","pdt":1,"dur":2.0,"bytes":1})",
        R"({"run":"a\u0062","file":"seg_000001.ts","pdt":1,"dur":2.0,"bytes":1})",
        "{\"run\":\"r\tx\",\"file\":\"f\",\"pdt\":1,\"dur\":2.0,\"bytes\":1}",
        "{\"run\":\"r\xc3\xa9\",\"file\":\"f\",\"pdt\":1,\"dur\":2.0,\"bytes\":1}",
        R"({"run":"","file":"","pdt":1,"dur":2.0,"bytes":1})",
        R"({"run":"r","file":"f","pdt":1,"dur":2.0,"bytes":1)",
    };
    for (const std::string& line : lines) {
        json::Reader r(line);
        Result<Segment> general = read_segment(r);
        // read_segment stops after its value and leaves the rest of the text alone, so the end has
        // to be checked here; otherwise the line ending in `}x` would succeed on this side only.
        if (general && !r.finish()) general = fail("trailing text");
        const Result<Segment> read = read_segment_line(line);
        ASSERT_EQ(read.has_value(), general.has_value()) << line;
        if (read) EXPECT_EQ(*read, *general) << line;
    }
}

TEST(SegmentLine, MissingSeenAndBytesReadAsNoneAndZero) {
    auto read = read_segment_line(R"({"run":"r","file":"f","pdt":3,"dur":2,"seen":null})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->seen, std::nullopt);
    EXPECT_EQ(read->bytes, 0u);
    EXPECT_EQ(read->dur, 2.0);
    // Writing the record again settles it into the usual form: the integer 2 becomes 2.0, the null
    // `seen` disappears and the absent `bytes` is written as 0.
    EXPECT_EQ(segment_json(*read), R"({"run":"r","file":"f","pdt":3,"dur":2.0,"bytes":0})");
}

TEST(SegmentLine, FailuresNameTheFieldAndThePlace) {
    // A missing field is only certain once the object closes, so the column is that of the closing
    // brace, the 30th character.
    EXPECT_EQ(read_segment_line(R"({"file":"f","pdt":3,"dur":2.0})").error().message,
              "missing field `run` at line 1 column 30");
    // A duplicate is noticed as soon as the second key has been read: column 16 is that key's
    // closing quote, before its value is looked at.
    EXPECT_EQ(read_segment_line(R"({"run":"r","run":"s","file":"f","pdt":3,"dur":2.0})").error().message,
              "duplicate field `run` at line 1 column 16");
}

TEST(SegmentList, ReadsEveryElementOrFailsWhole) {
    json::Reader good(R"([{"run":"r","file":"f","pdt":3,"dur":2.0},{"run":"r","file":"g","pdt":5,"dur":2.0}])");
    auto list = deserialize_list(good);
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].file, "g");
    // The second element has no `file`; the first is good, yet no partial list comes back.
    json::Reader bad(R"([{"run":"r","file":"f","pdt":3,"dur":2.0},{"run":"r","pdt":5,"dur":2.0}])");
    EXPECT_FALSE(deserialize_list(bad));
    json::Reader arrays(R"([["r","f",3,2.0]])");
    EXPECT_FALSE(deserialize_list(arrays));  // the array form belongs to index.jsonl lines only
}

// write_json adds to a writer that the caller owns, so the commas between elements and the
// enclosing brackets come from the writer. A record with `seen` next to one without must not
// disturb this.
TEST(SegmentList, WritesInsideALargerDocument) {
    json::TextWriter w;
    w.begin_array();
    write_json(sample(std::nullopt), w);
    write_json(sample(9), w);
    w.end_array();
    json::Reader r(w.text());
    auto list = deserialize_list(r);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<Segment>{sample(std::nullopt), sample(9)}));
}

// The fraction of a millisecond is dropped, not rounded: 2.0019 s is 2001.9 ms and gives 2001.
// Converting a NaN or an oversized double to an integer is undefined in C++, so these inputs need
// answers of their own: 0 and the ends of the 64-bit range.
TEST(Duration, MillisecondsTruncateAndSaturate) {
    EXPECT_EQ(duration_ms(2.0019), 2001);
    EXPECT_EQ(duration_ms(-1.5), -1500);
    EXPECT_EQ(duration_ms(std::nan("")), 0);
    EXPECT_EQ(duration_ms(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(duration_ms(-1e300), std::numeric_limits<std::int64_t>::min());
}

// The first segment ends at 10,000 + 2,000 = 12,000 ms. The next may start less than 500 ms to
// either side, so 11,501 and 12,499 match while 11,500 and 12,500 do not. The run must be the same
// even when the times fit exactly.
TEST(Follows, WithinHalfASecondOfTheEndInTheSameRun) {
    const Segment a{.run = "r1", .file = "a", .pdt = 10'000, .dur = 2.0};
    const struct {
        const char* run;
        std::int64_t start;
        double dur_of_a;
        bool follows;
    } cases[] = {
        {"r1", 12'000, 2.0, true},          {"r1", 12'499, 2.0, true},  {"r1", 12'500, 2.0, false},
        {"r1", 11'501, 2.0, true},          {"r1", 11'500, 2.0, false}, {"r2", 12'000, 2.0, false},
        {"r1", 10'000, std::nan(""), true},  // an unknown length counts as none
        {"r1", 12'000, 1e300, false},        // a length too long to count never overflows into a match
    };
    for (const auto& c : cases) {
        Segment first = a;
        first.dur = c.dur_of_a;
        const Segment next{.run = c.run, .file = "b", .pdt = c.start, .dur = 2.0};
        EXPECT_EQ(follows(first, next), c.follows) << c.run << " " << c.start << " " << c.dur_of_a;
    }
}

// The hour itself is allowed and zero is not. NaN compares false with everything, so a check that
// only rejects values below or above the range would let it through.
TEST(Duration, PlausibleIsFinitePositiveAndAtMostAnHour) {
    EXPECT_TRUE(is_plausible_duration(2.0));
    EXPECT_TRUE(is_plausible_duration(3600.0));
    EXPECT_FALSE(is_plausible_duration(3600.001));
    EXPECT_FALSE(is_plausible_duration(0.0));
    EXPECT_FALSE(is_plausible_duration(-2.0));
    EXPECT_FALSE(is_plausible_duration(std::nan("")));
    EXPECT_FALSE(is_plausible_duration(std::numeric_limits<double>::infinity()));
}

}  // namespace
}  // namespace tickreel::buffer
