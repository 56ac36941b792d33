/*
 * Checks how a recorded crash becomes the two forms of a report: the JSON body that is posted and
 * the plain text that is shown. The first tests hand a cleaned crash straight to the text and body
 * functions and compare the wording. The others write a pending crash file into a temporary folder
 * and let build_crash_report read it back, so the file has to exist before that call. They cover
 * the removal of private names, the case with no crash, and how long content is cut until the body
 * fits.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/crash_report.h"
#include "support/test_support.h"

namespace tickreel::crashreport {
namespace {

using testing::TempDir;

// Leaves the log, the last panic and the survived flag unset; tests that need those parts set them
// on their own copy.
Crash sample_crash() {
    Crash c;
    c.id = "1700000000000-42";
    c.version = "1.7.1";
    c.time = "2026-12-14T20:00:00.000+00:00";
    c.time_ms = 1'700'000'000'000;
    c.thread = "combat-log";
    c.message = "it broke";
    c.location = "src/intake/combatlog.cpp:10:5";
    return c;
}

diagnostics::PrivateNames kestrel() {
    diagnostics::PrivateNames names;
    names.user_names = {"kestrel"};
    names.profile_dir = "/home/kestrel";
    return names;
}

// The text is moved into the lambda and copied out on each call, so the sources stay usable after
// the caller's string is gone.
diagnostics::ReportSources sources_for(const TempDir& dir, std::string diagnostics) {
    diagnostics::ReportSources s;
    s.data_dir = dir.path();
    s.private_names = [] { return kestrel(); };
    s.diagnostics_text = [text = std::move(diagnostics)] { return text; };
    return s;
}

// No private names are given, so the expected text holds the sample's own values unchanged.
std::string text_of(const Crash& c) { return crash_text(clean_crash(c, {}), "DIAG"); }

TEST(CrashReport, RowsArePaddedTo18AndFollowTheRecord) {
    struct Case {
        // Panics after the first one: 0 gives no row, 1 the singular wording and 3 the plural.
        std::uint32_t later;
        bool survived;
        std::string expected_row;  // empty: neither row
    };
    const Case cases[] = {
        {0, false, ""},
        {1, false, "After it:         1 more panic\n"},
        {3, false, "After it:         3 more panics\n"},
        {0, true, "Survived:         yes: Tickreel kept running after it and was quit normally\n"},
    };
    for (const auto& k : cases) {
        Crash c = sample_crash();
        c.later = k.later;
        c.survived = k.survived;
        const std::string text = text_of(c);
        EXPECT_TRUE(
            text.starts_with("Crashed:          2026-12-14T20:00:00.000+00:00 (Tickreel 1.7.1)\n"
                             "Thread:           combat-log\n"
                             "Where:            src/intake/combatlog.cpp:10:5\n"
                             "Message:          it broke\n"))
            << text;
        if (k.expected_row.empty()) {
            EXPECT_EQ(text.find("After it:"), std::string::npos);
            EXPECT_EQ(text.find("Survived:"), std::string::npos);
        } else {
            EXPECT_NE(text.find(k.expected_row), std::string::npos) << text;
        }
        const auto body = nlohmann::json::parse(crash_body(clean_crash(c, {}), "DIAG"));
        // The survived key is left out rather than sent as false, so its presence is compared with
        // the flag.
        EXPECT_EQ(body["crash"].contains("survived"), k.survived);
    }
}

TEST(CrashReport, TheBodyListsItsKeysInByteOrderAndLeavesOutAnEmptyLog) {
    Crash c = sample_crash();
    // The values go in as id, time, time in ms, thread, message and location; the expected body
    // sorts them by key instead.
    c.last = Panic{"1700000000500-42", "t2", 1'700'000'000'500, "route-job", "again", "src/server/router.cpp:1:1"};
    const std::string body = crash_body(clean_crash(c, {}), "DIAG");
    EXPECT_EQ(body,
              R"({"app":"1.7.1","crash":{"id":"1700000000000-42","last":{"id":"1700000000500-42",)"
              R"("location":"src/server/router.cpp:1:1","message":"again","thread":"route-job","time":"t2",)"
              R"("timeMs":1700000000500},"later":0,"location":"src/intake/combatlog.cpp:10:5","message":"it broke",)"
              R"("thread":"combat-log","time":"2026-12-14T20:00:00.000+00:00","timeMs":1700000000000,)"
              R"("version":"1.7.1"},"diagnostics":"DIAG"})");
    const std::string text = text_of(c);
    EXPECT_NE(text.find("Last:             t2 on thread route-job at src/server/router.cpp:1:1: again\n"),
              std::string::npos);
    // Without log lines the heading has to go too, not just the lines under it.
    EXPECT_EQ(text.find("app.log up to the crash"), std::string::npos);
    EXPECT_TRUE(
        text.ends_with("\nDIAG\n\nAlso sent: this install's number (random, made by the app) for the "
                       "server's limits, and the app's version."));
}

TEST(CrashReport, PrivateNamesLeaveBothFormsButNotThePendingFile) {
    TempDir dir;
    Crash c = sample_crash();
    // 1500 characters against a cut at 1000: the checks below look for a run of 1000 and make sure
    // that 1001 isn't found.
    c.location = std::string(1500, 'w');
    c.log = {"2026-12-14 20:00:00.000 Reading /home/kestrel/.runelite/x", "2026 Panic (crash 1700000000000-42)"};
    ASSERT_TRUE(write_crash_file(dir / std::string(kPendingFile), c));
    // It holds the log as it was, so only its owner may read it.
    EXPECT_EQ(std::filesystem::status(dir / std::string(kPendingFile)).permissions(), std::filesystem::perms(0600));
    const auto report = build_crash_report(sources_for(dir, "DIAG"));
    ASSERT_TRUE(report);
    for (const std::string& form : {report->body, report->text}) {
        EXPECT_EQ(form.find("kestrel"), std::string::npos) << form;
        // The profile folder is replaced as a whole, so /home/kestrel/.runelite/x has to read
        // ~/.runelite/x in the body and in the text alike.
        EXPECT_NE(form.find("~/.runelite/x"), std::string::npos) << form;
        EXPECT_NE(form.find(std::string(1000, 'w')), std::string::npos);
        EXPECT_EQ(form.find(std::string(1001, 'w')), std::string::npos);
    }
    EXPECT_NE(report->text.find("\napp.log up to the crash\n2026-12-14 20:00:00.000 Reading"), std::string::npos);
    // Names are taken out while the report is built, so the file on disk still has the full path.
    EXPECT_NE(testing::read_text(dir / std::string(kPendingFile)).find("/home/kestrel/"), std::string::npos);
}

TEST(CrashReport, NothingToReportWithoutAPendingCrash) {
    TempDir dir;
    EXPECT_FALSE(build_crash_report(sources_for(dir, "DIAG")));
}

TEST(CrashReport, TheDiagnosticsAreShortenedOnlyWhenTheyDontFit) {
    TempDir dir;
    ASSERT_TRUE(write_crash_file(dir / std::string(kPendingFile), sample_crash()));
    const std::string small(100'000, 'd');
    auto report = build_crash_report(sources_for(dir, small));
    ASSERT_TRUE(report);
    EXPECT_EQ(nlohmann::json::parse(report->body)["diagnostics"], small);

    // Plain letters take one byte each in JSON, so the first limit of 163,840 bytes already fits
    // and no further cut follows.
    report = build_crash_report(sources_for(dir, std::string(1'000'000, 'd')));
    EXPECT_EQ(nlohmann::json::parse(report->body)["diagnostics"].get<std::string>().size(), 163'840u);

    // Control characters take six bytes each in JSON: the limit falls by quarters until the body fits.
    report = build_crash_report(sources_for(dir, std::string(1'000'000, '\x01')));
    EXPECT_LE(report->body.size(), kCrashBodyLimit);
    // Five cuts by a quarter: 163,840, 122,880, 92,160, 69,120, 51,840, 38,880. At six bytes each
    // the last makes 233,280 bytes, while 51,840 characters would make 311,040 and don't fit.
    EXPECT_EQ(nlohmann::json::parse(report->body)["diagnostics"].get<std::string>().size(), 38'880u);
}

TEST(CrashReport, ALongLogLosesItsOldestLinesButNeverThePanicsUntilTheBodyFits) {
    TempDir dir;
    Crash c = sample_crash();
    c.last = Panic{"1700000000500-42", "t2", 1'700'000'000'500, "route-job", "again", "here"};
    // 140 lines of about 4,000 bytes make some 560,000 bytes, too much for one body, so lines have
    // to go.
    for (int i = 0; i < 140; ++i) c.log.push_back("line " + std::to_string(i) + " " + std::string(3990, 'x'));
    // The oldest line would be the first to go, so a panic there shows that panics are kept out of
    // turn.
    c.log[0] = "Panic (crash 1700000000000-42) " + std::string(3960, 'p');
    c.log[139] = "Panic (crash 1700000000500-42) " + std::string(3960, 'q');
    ASSERT_TRUE(write_crash_file(dir / std::string(kPendingFile), c));
    const auto report = build_crash_report(sources_for(dir, std::string(10'000, 'd')));
    ASSERT_TRUE(report);
    EXPECT_LE(report->body.size(), kCrashBodyLimit);
    const auto log = nlohmann::json::parse(report->body)["crash"]["log"];
    ASSERT_GT(log.size(), 10u);
    EXPECT_TRUE(log.front().get<std::string>().starts_with("Panic (crash 1700000000000-42)"));
    EXPECT_TRUE(log.back().get<std::string>().starts_with("Panic (crash 1700000000500-42)"));
    EXPECT_TRUE(log[1].get<std::string>().starts_with("line " + std::to_string(140 - log.size() + 1) + " "));
    // The text shows exactly the lines that are sent.
    std::size_t shown = 0;
    // Stepping one past each match finds the next one. The two panic lines don't start with "line
    // ", hence the 2 taken off below.
    for (std::size_t at = 0; (at = report->text.find("\nline ", at)) != std::string::npos; ++at) ++shown;
    EXPECT_EQ(shown, log.size() - 2);
}

}  // namespace
}  // namespace tickreel::crashreport
