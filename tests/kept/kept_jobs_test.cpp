// The waiting saves' journal, pending-keeps.json: its text, and what a restart makes of it.
#include <gtest/gtest.h>

#include <filesystem>

#include "kept/kept_jobs.h"
#include "state/log_capture.h"
#include "support/test_support.h"

namespace tickreel::kept {
namespace {

namespace fs = std::filesystem;

// The fields have a fixed order, and an absent icon or report is written as null. An empty list
// removes the file instead of leaving "[]" in it.
TEST(PendingKeeps, TheJournalIsWrittenInOrderAndRemovedWhenEmpty) {
    testing::TempDir dir;
    auto job = KeepJob::make(KeptKind::death, "Death", "Killed by Jad", std::nullopt, 1, 2, 3);
    write_pending_keeps(dir.path(), std::vector<KeepJob>{job});
    EXPECT_EQ(testing::read_text(dir / "pending-keeps.json"),
              R"([{"kind":"death","title":"Death","detail":"Killed by Jad","icon":null,"startMs":1,"endMs":2,)"
              R"("focusMs":3,"report":null}])");
    write_pending_keeps(dir.path(), {});
    EXPECT_FALSE(fs::exists(dir / "pending-keeps.json"));
}

// Report fields left unset, here death and entered, are written as null, and the nested stats
// object goes in as JSON rather than as a quoted string. Reading the text back must give an equal
// report.
TEST(PendingKeeps, ABossSaveKeepsItsReportThroughTheJournal) {
    auto job = KeepJob::make(KeptKind::boss, "Zulrah", "", "zulrah", 1, 2, 3);
    job.report = Report{.ts = 5,
                        .kc = 1234,
                        .secs = 65.3,
                        .pb = true,
                        .fight_start = 7,
                        .raid = true,
                        .stats = json::Value::parse(R"({"dps":1.5})")};
    const std::string text = pending_keeps_json(std::vector<KeepJob>{job});
    EXPECT_EQ(text, R"([{"kind":"boss","title":"Zulrah","detail":"","icon":"zulrah","startMs":1,"endMs":2,"focusMs":3,)"
                    R"("report":{"ts":5,"kc":1234,"secs":65.3,"pb":true,"death":null,"fightStart":7,"raid":true,)"
                    R"("entered":null,"stats":{"dps":1.5}}}])");
    auto back = read_pending_keeps(text, 0);
    ASSERT_TRUE(back.has_value()) << error_text(back.error());
    EXPECT_EQ(back->at(0).report, job.report);

    // A report may also be a list of nine values in the order in which the object form is written:
    // ts, kc, secs, pb, death, fightStart, raid, entered, stats. So 5 is ts and the first true is
    // pb. This job also has no "icon", and it still reads.
    auto array_form = read_pending_keeps(R"([{"kind":"boss","title":"b","detail":"","startMs":1,"endMs":2,)"
                                         R"("focusMs":1,"report":[5,null,null,true,null,null,false,null,null]}])",
                                         0);
    ASSERT_TRUE(array_form.has_value()) << error_text(array_form.error());
    EXPECT_EQ(array_form->at(0).report, (Report{.ts = 5, .pb = true}));
}

// Unknown fields such as "x" are skipped, but a missing ts or a repeated field is an error. The
// column is where reading had got to: 12 is the closing brace of {"pb":false}, where ts can no
// longer turn up, and 23 is the closing quote of the second "pb".
TEST(PendingKeeps, ReportsReadBackWithTheirRules) {
    struct Case {
        std::string text;
        std::string error;  // empty: it reads
    } cases[] = {
        {R"({"ts":5,"pb":false})", ""},
        {R"({"ts":5,"pb":false,"raid":true,"x":[1]})", ""},
        {R"({"pb":false})", "missing field `ts` at line 1 column 12"},
        {R"({"ts":5,"pb":false,"pb":true})", "duplicate field `pb` at line 1 column 23"},
        {R"([5,null,null,true,null,null,false,null,null])", ""},
    };
    for (const auto& c : cases) {
        json::Reader r(c.text);
        auto report = read_report(r);
        EXPECT_EQ(report ? "" : error_text(report.error()), c.error) << c.text;
    }
}

// A readable journal stays in place after the restore, and an empty list is restored without a log
// line. An unreadable one, which includes a file of zero bytes, is renamed to .bad with one line
// logged, and no jobs come from it.
TEST(PendingKeeps, ARestartTakesTheWaitingSavesWithNewNumbers) {
    struct Case {
        std::string text;
        std::size_t restored;
        std::string line;  // the one line logged, or none
        bool set_aside;
    } cases[] = {
        {"[]", 0, "", false},
        {R"([{"kind":"bookmark","title":"a","detail":"","startMs":1,"endMs":2,"focusMs":1},)"
         R"({"kind":"boss","title":"b","detail":"","startMs":1,"endMs":2,"focusMs":1,"report":{"ts":1,"pb":true}}])",
         2, "2 saves were still waiting for their footage when the app stopped; making them now", false},
        {"", 0, "Ignoring pending-keeps.json: EOF while parsing a value at line 1 column 0", true},
        {"[] x", 0, "Ignoring pending-keeps.json: trailing characters at line 1 column 4", true},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        testing::write_text(dir / "pending-keeps.json", c.text);
        // Taken before the restore as the lower limit for the new ids. The journal text holds no
        // ids, so restored jobs get fresh ones, which must lie above this one and rise in list
        // order.
        const auto before = next_job_id();
        std::vector<std::string> lines = testing::logged_lines([&] {
            PendingSaves pending(dir.path());
            pending.restore(SystemClock::instance());
            auto jobs = pending.copy();
            // Checks in this lambda leave through _exit with a status of their own instead of a
            // gtest macro: 3 for a wrong number of jobs, 4 for ids out of order.
            if (jobs.size() != c.restored) ::_exit(3);
            for (std::size_t i = 0; i < jobs.size(); ++i)
                if (jobs[i].id <= before || (i > 0 && jobs[i].id <= jobs[i - 1].id)) ::_exit(4);
        });
        EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.text;
        EXPECT_EQ(fs::exists(dir / "pending-keeps.json.bad"), c.set_aside) << c.text;
        EXPECT_EQ(fs::exists(dir / "pending-keeps.json"), !c.set_aside) << c.text;
    }
}

}  // namespace
}  // namespace tickreel::kept
