/*
 * Checks what the next start makes of the crash.json a crashed run left. read_log_before_crash
 * finds the line naming the crash's id in app.log, or else in app.old.log, and returns the lines
 * around it. handle_crash_markers takes crash.json away, adds those log lines to its record and,
 * depending on the setting, keeps it as the pending crash, sends it or drops it. Each test has its
 * own folder, but the log of the test process is shared, so tests that look there use a text of
 * their own or compare counts.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "diagnostics/crash_markers.h"
#include "diagnostics/crash_record.h"
#include "support/in_time.h"
#include "support/test_support.h"

namespace tickreel::crashreport {
namespace {

using testing::TempDir;
using testing::write_text;

// Each line is exactly width bytes plus its line break, which makes the byte limits below easy to
// work out. first shifts the numbers, so lines before and after a panic can be told apart.
std::string lines(int count, std::size_t width, int first = 0) {
    std::string out;
    for (int i = first; i < first + count; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(width, '.');
        out += line + "\n";
    }
    return out;
}

TEST(LogBeforeCrash, KeepsAHundredLinesUpToThePanicAndTenAfter) {
    TempDir dir;
    write_text(dir / "app.log", lines(150, 80) + "x Panic (crash 1-2) here\n" + lines(30, 80, 500));
    auto got = read_log_before_crash(dir.path(), "1-2", 100, 49'152);
    // The hundred includes the panic's own line: 99 before it (51 to 149), the panic, then ten
    // after (500 to 509). At 81 bytes a line this stays far below the byte limit.
    ASSERT_EQ(got.size(), 110u);
    EXPECT_EQ(got[98].substr(0, 9), "line 149 ");
    EXPECT_EQ(got[99], "x Panic (crash 1-2) here");
    EXPECT_EQ(got[109].substr(0, 9), "line 509 ");
}

TEST(LogBeforeCrash, MovesTheStartDownToTheByteLimit) {
    TempDir dir;
    // The panic's line is 997 bytes and the others 1,000, each plus a line break. With 48 lines
    // before it the list takes 49,046 bytes; one more would make 50,047, over the limit of 49,152.
    // So 49 lines are left, and it's the oldest that go.
    write_text(dir / "app.log", lines(99, 1000) + std::string(985, 'p') + " (crash 1-2)\n");
    auto got = read_log_before_crash(dir.path(), "1-2", 100, 49'152);
    EXPECT_EQ(got.size(), 49u);
}

TEST(LogBeforeCrash, StopsAtTheNextRunsStartLineAndFallsBackToTheOldLog) {
    TempDir dir;
    write_text(dir / "app.log", "2026 Tickreel 1.7.1 starting; data in /x\n");
    // The new run's app.log doesn't name the crash, so the old log is searched. There the start
    // line ends the list before b, though fewer than ten lines have followed, and the \r is taken
    // off the panic's line.
    write_text(dir / "app.old.log", "a\nPanic (crash 1-2)\r\n2026 Tickreel 1.7.1 starting; data in /x\nb\n");
    EXPECT_EQ(read_log_before_crash(dir.path(), "1-2", 100, 49'152),
              (std::vector<std::string>{"a", "Panic (crash 1-2)"}));
    EXPECT_TRUE(read_log_before_crash(dir.path(), "9-9", 100, 49'152).empty());
}

TEST(LogBeforeCrash, ReadsOnlyTheLast2MiBOfALargeLog) {
    TempDir dir;
    std::string big(4'000'000, 'z');
    // Makes lines of 99 letters and a break. At 4,000,000 bytes they push the early panic out of
    // the last 2,097,152, so its id is not found although it is in the file.
    for (std::size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
    write_text(dir / "app.log", "Panic (crash 1-2) early\n" + big + "Panic (crash 3-4)\n");
    EXPECT_TRUE(read_log_before_crash(dir.path(), "1-2", 100, 49'152).empty());
    auto got = read_log_before_crash(dir.path(), "3-4", 1000, 10'000'000);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), std::string(99, 'z'));  // the partial first line was dropped
}

// A record of two panics, the first in the main fields and the later one in last, whose id leads
// to a second place in the log.
Crash crash_with_last(std::string first_id, std::string last_id) {
    Crash c;
    c.id = std::move(first_id);
    c.version = "1.7.1";
    c.time = "2026-12-13T08:15:30.123+00:00";
    c.later = 1;
    c.last = Panic{std::move(last_id), "t", 1, "x", "m", "l"};
    return c;
}

TEST(CrashMarkers, ALaterPanicFarAwayIsJoinedAfterASeparator) {
    TempDir dir;
    write_text(dir / "crash.json", crash_file_text(crash_with_last("1-2", "3-4")));
    write_text(dir / "app.log", "a\nPanic (crash 1-2)\n" + lines(30, 20) + "b\nPanic (crash 3-4)\nc\n");
    handle_crash_markers(dir.path(), {state::CrashReports::Ask, true, {}});
    EXPECT_FALSE(std::filesystem::exists(dir / "crash.json"));
    auto pending = read_pending_crash(dir.path());
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->log.size(), 12u + 1 + 21);
    EXPECT_EQ(pending->log[12], "[... later in the same run ...]");
    EXPECT_EQ(pending->log.back(), "c");
}

TEST(CrashMarkers, ALaterPanicWithinTheFirstListAddsNothing) {
    TempDir dir;
    write_text(dir / "crash.json", crash_file_text(crash_with_last("1-2", "3-4")));
    write_text(dir / "app.log", "a\nPanic (crash 1-2)\nPanic (crash 3-4)\nc\n");
    handle_crash_markers(dir.path(), {state::CrashReports::Ask, true, {}});
    auto pending = read_pending_crash(dir.path());
    ASSERT_TRUE(pending);
    // The second panic is among the ten lines after the first, so its surroundings are already
    // there; joining them again would repeat lines.
    EXPECT_EQ(pending->log, (std::vector<std::string>{"a", "Panic (crash 1-2)", "Panic (crash 3-4)", "c"}));
}

TEST(CrashMarkers, EachSettingDecidesWhatBecomesOfThePendingCrash) {
    // One combination of setting and site with what should follow. With site false, Always keeps
    // the crash but sends nothing, so the record isn't lost.
    struct Case {
        state::CrashReports setting;
        bool site;
        bool kept;
        bool sent;
        const char* line;
    };
    const Case cases[] = {
        {state::CrashReports::Never, true, false, false, "crash reports are off, so nothing is sent"},
        {state::CrashReports::Always, false, true, false, "Crash reports aren't available in this version of the app"},
        {state::CrashReports::Ask, true, true, false, "the viewer asks whether to send a report"},
        {state::CrashReports::Always, true, true, true, "the report is sent in a moment"},
    };
    (void)testing::process_log();
    int case_number = 0;
    for (const auto& c : cases) {
        TempDir dir;
        Crash record = crash_with_last("1-2", "3-4");
        record.last.reset();
        // The time is part of the log line, so a made-up one for each case lets the search below
        // find this case's line among those of the other cases.
        record.time = "setting case " + std::to_string(++case_number);
        const std::string start = "Tickreel crashed last time (" + record.time + ", version 1.7.1); ";
        write_text(dir / "crash.json", crash_file_text(record));
        bool sent = false;
        // sent is read right after the call, so the callback has to run before
        // handle_crash_markers returns.
        handle_crash_markers(dir.path(), {c.setting, c.site, [&] { sent = true; }});
        EXPECT_EQ(read_pending_crash(dir.path()).has_value(), c.kept);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(testing::log_lines_containing(start + c.line).size(), 1u) << c.line;
    }
}

constexpr const char* kUnreadableMarker = "Ignoring a crash marker that can't be read";

// The log's lines that say an unreadable marker was ignored, each checked to end with the sentence alone.
std::size_t unreadable_marker_lines() {
    const auto said = testing::log_lines_containing(kUnreadableMarker);
    // Ending with the sentence means no parse error or piece of the marker's content follows it in
    // the log.
    for (const auto& line : said) EXPECT_TRUE(line.ends_with(kUnreadableMarker)) << line;
    return said.size();
}

TEST(CrashMarkers, AnUnreadableMarkerIsDeletedWithItsLogLine) {
    TempDir dir;
    (void)testing::process_log();
    // Other tests in the same process may have logged the same sentence, so just the increase
    // counts.
    const std::size_t said_before = unreadable_marker_lines();
    write_text(dir / "crash.json", "{not json");
    handle_crash_markers(dir.path(), {state::CrashReports::Ask, true, {}});
    EXPECT_FALSE(std::filesystem::exists(dir / "crash.json"));
    EXPECT_FALSE(read_pending_crash(dir.path()));
    EXPECT_EQ(unreadable_marker_lines(), said_before + 1);
}

// A FIFO named crash.json or app.log would block whoever opens it until something wrote to it: both are
// passed over, and the marker is dropped with its log line.
TEST(CrashMarkers, AFifoInPlaceOfTheMarkerOrTheLogIsPassedOverWithoutWaiting) {
    TempDir dir;
    (void)testing::process_log();
    const std::size_t said_before = unreadable_marker_lines();
    // Nobody opens the FIFO for writing, so a plain open for reading would wait forever.
    // answers_in_time turns that into a failed check instead of a test run that hangs.
    ASSERT_EQ(::mkfifo((dir / "crash.json").c_str(), 0600), 0);
    EXPECT_TRUE(testing::answers_in_time([&] {
        handle_crash_markers(dir.path(), {state::CrashReports::Ask, true, {}});
        return !std::filesystem::exists(dir / "crash.json");
    }));
    EXPECT_EQ(unreadable_marker_lines(), said_before + 1);

    // The marker should be gone by now, and remove just returns false for a missing path. If it is
    // still there, this keeps the record from being written into the FIFO.
    std::filesystem::remove(dir / "crash.json");
    write_text(dir / "crash.json", crash_file_text(crash_with_last("1-2", "3-4")));
    ASSERT_EQ(::mkfifo((dir / "app.log").c_str(), 0600), 0);
    EXPECT_TRUE(testing::answers_in_time([&] {
        handle_crash_markers(dir.path(), {state::CrashReports::Ask, true, {}});
        // The crash is still kept as pending when its log can't be read; the lines around it are
        // an extra.
        return read_pending_crash(dir.path()).has_value();
    }));
}

}  // namespace
}  // namespace tickreel::crashreport
