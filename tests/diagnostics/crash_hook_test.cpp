/*
 * Follows a panic from its report to the crash record, the log line and crash.json. make_crash
 * redacts and cuts a report, remember folds one record after another into a RememberedCrash, and
 * save_remembered_crash writes that to the folder it's given. Nothing panics here: reports, times
 * and process numbers are handed in, so the results are fixed. The last test checks the time texts
 * by themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/crash_hook.h"
#include "diagnostics/crash_time.h"
#include "support/test_support.h"

namespace tickreel::crashreport {
namespace {

using testing::TempDir;

// Redacts nothing, so the tests of cutting and counting see the message just as it was passed in.
std::string keep(std::string_view text) { return std::string(text); }

panic::Report report(std::optional<std::string> message, std::string thread = "combat-log") {
    return {std::move(message), "src/intake/combatlog.cpp:12:3", std::move(thread)};
}

TEST(PanicRecord, CutsTheMessageTo4096BytesAndTheLogLineTo1024WithAnEllipsis) {
    const Crash c = make_crash(report(std::string(5000, 'x')), 1765700130123, 4242, keep);
    EXPECT_EQ(c.message.size(), 4096u);
    EXPECT_EQ(c.id, "1765700130123-4242");
    EXPECT_EQ(c.version, "1.7.1");
    EXPECT_EQ(c.time_ms, 1765700130123u);
    // The message is cut twice: from 5,000 bytes to 4,096 for the record, then to 1,024 for the
    // log line. The ellipsis comes on top of the 1,024 bytes, and the record's own cut adds none.
    const std::string line = panic_log_text(c);
    EXPECT_EQ(line, "Panic (crash 1765700130123-4242) on thread combat-log at src/intake/combatlog.cpp:12:3: " +
                        std::string(1024, 'x') + "…");
}

TEST(PanicRecord, CutsBeforeACharacterThatCrossesByte4096AndNamesAMissingMessage) {
    // The é would take bytes 4,096 and 4,097. Keeping the first of them would leave broken UTF-8,
    // so the whole character goes and 4,095 bytes remain.
    const std::string message = std::string(4095, 'a') + "\xC3\xA9";
    EXPECT_EQ(make_crash(report(message), 1, 2, keep).message, std::string(4095, 'a'));
    EXPECT_EQ(make_crash(report(std::nullopt), 1, 2, keep).message, "a panic without a message");
}

TEST(PanicRecord, RedactsThreadMessageAndLocationOnly) {
    auto hide = [](std::string_view t) {
        std::string s(t);
        // Searches from the start after each replacement. That ends because the replacement
        // doesn't contain the word searched for.
        for (auto at = s.find("kestrel"); at != std::string::npos; at = s.find("kestrel")) s.replace(at, 7, "<user>");
        return s;
    };
    panic::Report r{"kestrel failed", "/home/kestrel/a.cpp:1:1", "kestrel-thread"};
    const Crash c = make_crash(r, 1, 2, hide);
    EXPECT_EQ(c.message, "<user> failed");
    EXPECT_EQ(c.location, "/home/<user>/a.cpp:1:1");
    EXPECT_EQ(c.thread, "<user>-thread");
}

TEST(RememberedCrash, ThreePanicsKeepTheFirstCountTwoAndEndWithTheThird) {
    TempDir dir;
    RememberedCrash remembered;
    remember(remembered, make_crash(report("first"), 1000, 7, keep));
    remember(remembered, make_crash(report("second"), 2000, 7, keep));
    // Set between two panics to show that the third one takes it back.
    remembered.survived = true;
    remember(remembered, make_crash(report("third", "sources"), 3000, 7, keep));
    save_remembered_crash(dir.path(), remembered);
    auto written = read_crash_file(dir / "crash.json");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->id, "1000-7");
    EXPECT_EQ(written->message, "first");
    // The first record keeps its place and later counts the two after it. Of those just the newest
    // is kept in last, so "second" survives only as part of the count.
    EXPECT_EQ(written->later, 2u);
    ASSERT_TRUE(written->last);
    EXPECT_EQ(written->last->message, "third");
    EXPECT_EQ(written->last->thread, "sources");
    EXPECT_FALSE(written->survived);  // every panic clears it
}

TEST(RememberedCrash, NothingIsWrittenWithoutAPanic) {
    TempDir dir;
    save_remembered_crash(dir.path(), {});
    EXPECT_FALSE(std::filesystem::exists(dir / "crash.json"));
}

TEST(CrashTime, FormsTheRecordsAndTheLogsTimes) {
    char buf[48];
    format_rfc3339(buf, sizeof buf, 1765613730123, 3600);
    EXPECT_STREQ(buf, "2025-12-13T09:15:30.123+01:00");
    format_rfc3339(buf, sizeof buf, 1765613730123, 0);
    EXPECT_STREQ(buf, "2025-12-13T08:15:30.123+00:00");
    // An offset of minus 5 h 30 min takes time zero into the day, and year, before. The sign must
    // apply to hours and minutes alike.
    format_rfc3339(buf, sizeof buf, 0, -(5 * 3600 + 30 * 60));
    EXPECT_STREQ(buf, "1969-12-31T18:30:00.000-05:30");
    // 29 February 2000 tests the leap day of a century year that divides by 400. The log's stamp
    // has a space for the T and no offset.
    format_log_stamp(buf, sizeof buf, 951782400000, 0);
    EXPECT_STREQ(buf, "2000-02-29 00:00:00.000");
}

}  // namespace
}  // namespace tickreel::crashreport
