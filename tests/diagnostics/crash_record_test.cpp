/*
 * Checks the crash record's JSON text, its file, and the shortening of what goes into a report.
 * crash_file_text and parse_crash_text are each other's reverse, and write_crash_file,
 * read_pending_crash and remove_pending_crash work on the file crash-pending.json. The cutting
 * functions are tested at the exact sizes where a character or a line would be split.
 * crash_summary reduces a record to a small JSON object without its id and thread.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "diagnostics/crash_record.h"
#include "support/test_support.h"

namespace tickreel::crashreport {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Leaves later, last, survived and log at their defaults, so a test sees how the writer treats a
// record with none of them set.
Crash sample() {
    Crash c;
    c.id = "1765700130123-4242";
    c.version = "1.7.1";
    c.time = "2026-12-13T08:15:30.123+01:00";
    c.time_ms = 1765700130123;
    c.thread = "combat-log";
    c.message = "boom";
    c.location = "src/intake/combatlog.cpp:10:5";
    return c;
}

// last, survived and log are left out while they have nothing to say, but later is written even at
// zero. The text ends at the brace, without a line break.
TEST(CrashFile, AFreshRecordHasExactlyTheEightKeysLaterZeroAmongThem) {
    EXPECT_EQ(crash_file_text(sample()),
              "{\n"
              "  \"id\": \"1765700130123-4242\",\n"
              "  \"version\": \"1.7.1\",\n"
              "  \"time\": \"2026-12-13T08:15:30.123+01:00\",\n"
              "  \"timeMs\": 1765700130123,\n"
              "  \"thread\": \"combat-log\",\n"
              "  \"message\": \"boom\",\n"
              "  \"location\": \"src/intake/combatlog.cpp:10:5\",\n"
              "  \"later\": 0\n"
              "}");
}

TEST(CrashFile, LastSurvivedAndLogFollowInOrder) {
    Crash c = sample();
    c.later = 2;
    c.last = Panic{"2-1", "t", 2, "sources", "again", "a:1:1"};
    c.survived = true;
    c.log = {"one", "two"};
    const std::string text = crash_file_text(c);
    const auto last = text.find("\"last\": {\n    \"id\": \"2-1\"");
    const auto survived = text.find("\"survived\": true");
    const auto log = text.find("\"log\": [\n    \"one\",\n    \"two\"\n  ]\n}");
    // These have to stop the test: npos is the largest size_t, so a missing key would still pass
    // one of the order checks below.
    ASSERT_NE(last, std::string::npos) << text;
    ASSERT_NE(survived, std::string::npos) << text;
    ASSERT_NE(log, std::string::npos) << text;
    EXPECT_LT(last, survived);
    EXPECT_LT(survived, log);
    auto back = parse_crash_text(text);
    ASSERT_TRUE(back);
    // Comparing the texts covers each written field at once, including the nested last and the
    // log's lines.
    EXPECT_EQ(crash_file_text(*back), text);
}

TEST(CrashFile, ReadingRefusesWhatIsNotARecord) {
    struct Case {
        const char* text;
        bool readable;
    };
    const Case cases[] = {
        {R"({"id": "1-2"})", true},
        {R"(  {"id": "1-2", "other": [1, 2]}  )", true},
        {R"({"id": "1-2", "last": null})", true},
        {R"({"id": ""})", false},
        {R"({"version": "1.7.1"})", false},
        {R"({"id": "1-2", "message": "a", "message": "b"})", false},
        {R"({"id": "1-2", "later": -1})", false},
        {R"({"id": "1-2", "later": 1.5})", false},
        {R"({"id": "1-2", "later": 4294967296})", false},
        {R"({"id": "1-2", "survived": "yes"})", false},
        {R"({"id": "1-2", "log": ["a", 1]})", false},
        {R"({"id": "1-2"} x)", false},
        {R"([1])", false},
    };
    // A non-empty id is all a record needs, and unknown keys, a null last and outer spaces are
    // accepted. A repeated key, a wrong type or text after the object refuses the whole record,
    // even in a field that could have been left out. 4294967296 is 2 to the 32nd, one more than an
    // unsigned 32-bit count can hold.
    for (const auto& c : cases) EXPECT_EQ(parse_crash_text(c.text).has_value(), c.readable) << c.text;
}

TEST(CrashFile, SurvivedFalseIsReadAndLeftOutWhenWrittenBack) {
    auto c = parse_crash_text(R"({"id": "1-2", "survived": false})");
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->survived);
    // False and absent mean the same, so reading and writing a file can drop the key without
    // changing the record.
    EXPECT_EQ(crash_file_text(*c).find("survived"), std::string::npos);
}

TEST(CrashFile, WritingLeavesNoTemporaryFileAndReadsBack) {
    TempDir dir;
    ASSERT_TRUE(write_crash_file(dir / "crash-pending.json", sample()));
    EXPECT_FALSE(fs::exists(dir / "crash-pending.json.tmp"));
    auto back = read_pending_crash(dir.path());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, sample().id);
    remove_pending_crash(dir.path());
    // The second call finds no file, and must return quietly all the same.
    remove_pending_crash(dir.path());
    EXPECT_FALSE(read_pending_crash(dir.path()));
}

TEST(CrashText, CutsCountUtf16UnitsAndBytesBetweenCharacters) {
    const std::string letters(4000, 'a');
    // The emoji is four bytes but two UTF-16 units, a surrogate pair, so the text has 4,002 units.
    // A limit of 4,001 falls inside the pair and the whole character goes.
    EXPECT_EQ(cut_to_utf16_units(letters + "\xF0\x9F\x98\x80", 4001), letters);
    EXPECT_EQ(cut_to_utf16_units(letters + "\xF0\x9F\x98\x80", 4002), letters + "\xF0\x9F\x98\x80");
    // The é is bytes 3 and 4, so a limit of 3 leaves two bytes, not half a character.
    EXPECT_EQ(cut_to_bytes("ab\xC3\xA9", 3), "ab");
}

TEST(CrashText, ShorteningLeavesOutTheMiddleAtLineEnds) {
    std::string text;
    // Each line is 100 bytes with its break, so a position modulo 100 tells below whether a cut
    // fell at a line's end.
    for (int i = 0; i < 3000; ++i) text += std::string(99, 'a' + i % 26) + "\n";
    ASSERT_EQ(text.size(), 300'000u);
    const std::string out = shorten_report(text, 163'840);
    EXPECT_LE(out.size(), 163'840u);
    const auto notice = out.find("\n[... 133 KB of the report left out ...]\n");
    ASSERT_NE(notice, std::string::npos);
    EXPECT_EQ(notice % 100, 99u);  // the head ends with a whole line, its line break removed
    // Skips the five characters of the notice's end, its line break included, to reach the first
    // byte of the tail.
    const std::string tail = out.substr(out.find("...]\n") + 5);
    EXPECT_EQ(tail.size() % 100, 0u);  // the tail starts at a line start
    EXPECT_EQ(shorten_report("short", 100), "short");
    // A limit too small for the notice still gives the notice alone, longer than the limit.
    // 300,000 bytes are 292.97 KB of 1,024 bytes, shown as 293.
    EXPECT_EQ(shorten_report(text, 10), "\n[... 293 KB of the report left out ...]\n");
}

TEST(CrashSummary, TakesTheMessagesFirstLineCutTo300Bytes) {
    Crash c = sample();
    std::string two_byte;
    for (int i = 0; i < 250; ++i) two_byte += "\xC3\xA9";
    c.message = two_byte;
    // 250 two-byte letters are 500 bytes, and 300 falls between two of them, so the cut keeps 150
    // whole letters.
    EXPECT_EQ(crash_summary(c)["message"].get<std::string>().size(), 300u);
    c.message = "first\r\nsecond";
    // The first line ends before the \r, so a Windows line break leaves nothing behind.
    EXPECT_EQ(crash_summary(c)["message"], "first");
    EXPECT_EQ(crash_summary(c).dump(),
              R"({"later":0,"location":"src/intake/combatlog.cpp:10:5","message":"first","survived":false,)"
              R"("time":"2026-12-13T08:15:30.123+01:00","timeMs":1765700130123,"version":"1.7.1"})");
}

}  // namespace
}  // namespace tickreel::crashreport
