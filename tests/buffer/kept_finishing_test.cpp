// Finishing the saves that wait for their footage: which are due, and what becomes of them.
#include <gtest/gtest.h>

#include "buffer/kept_save.h"
#include "buffer_fixture.h"
#include "state/event_journal.h"
#include "state/footage_gate.h"
#include "support/test_support.h"

namespace tickreel::kept {
namespace {

using buffer::test::BufferFolder;
using buffer::test::kMay1;
using buffer::test::make_segment;

// The age at which a job is finished even though its footage never came.
constexpr std::int64_t kWaitedMs = 90'000;

// Runs one job through each reason to finish or to wait. A finished job leaves the pending list
// and logs one message, while a waiting one stays and logs nothing.
TEST(FinishingSaves, DueJobsLeaveTheListAndTheOthersWait) {
    // The buffer holds footage up to kMay1 + 10 s.
    const struct {
        const char* name;
        // The job starts 5 s before this. An end at kMay1 - 1 s puts it wholly before the first
        // segment, and one at kMay1 + 20 s wholly after the last.
        std::int64_t end_ms;        // the job's end
        std::int64_t waited_ms;     // since it was made
        bool only_ready;
        bool deleting;
        bool finished;
    } cases[] = {
        {"its footage isn't all there yet", kMay1 + 20'000, 0, true, false, false},
        {"its footage is there", kMay1 - 1'000, 0, true, false, true},
        {"it waited 90 s", kMay1 + 20'000, kWaitedMs, true, false, true},
        {"nothing records", kMay1 + 20'000, 0, false, false, true},
        {"footage is being deleted", kMay1 - 1'000, 0, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::process_log();
        BufferFolder f;
        // Five segments of 2 s, starting at 0, 2, 4, 6 and 8 s.
        for (int i = 0; i < 5; ++i) f.add_segment(make_segment("1", i, kMay1 + i * 2000));
        std::filesystem::create_directories(f.temp.path() / "data");
        const auto app = std::make_shared<state::AppState>(f.temp.path() / "data", state::Config::defaults(),
                                                           f.temp.path(), f.temp.path() / "clips");
        const auto gate = std::make_shared<state::FootageGate>(app);
        KeptParts parts{app,
                        gate,
                        std::make_shared<LibraryCell>(),
                        std::make_shared<buffer::IndexCell>(f.open()),
                        std::make_shared<state::EventJournal>(),
                        std::make_shared<PendingSaves>(app->data_dir),
                        {},
                        {}};
        // Its range lies outside the buffer's footage, so finishing it saves nothing and says so.
        auto job = KeepJob::make(KeptKind::bookmark, "Marked moment", "", std::nullopt, c.end_ms - 5'000, c.end_ms,
                                 c.end_ms - 5'000, f.clock);
        parts.pending->change([&](std::vector<KeepJob>& jobs) {
            jobs.push_back(job);
            return true;
        });
        // The job took its creation time from this clock, so moving it on afterwards gives the job
        // its age.
        f.clock.advance(c.waited_ms);
        // The result has to live until the end of the pass, so that the deletion is still under
        // way during the call below. That case has `only_ready` false, which would otherwise
        // finish the job.
        const auto deletion = c.deleting ? gate->begin_deletion() : std::nullopt;
        // Earlier cases log the same message, so only the difference counts.
        const auto said = testing::log_lines_containing("Not saving \"Marked moment\"").size();

        // Despite its name, this call goes through the pending jobs and finishes those that are
        // due.
        match_combat_logger_kills(parts, c.only_ready, f.clock);

        EXPECT_EQ(parts.pending->empty(), c.finished);
        EXPECT_EQ(testing::log_lines_containing("Not saving \"Marked moment\": none of its footage was recorded").size(),
                  said + (c.finished ? 1 : 0));
        // Whether the job was finished or left waiting, no save may still be counted as running.
        EXPECT_EQ(app->saving.load(), 0);
    }
}

}  // namespace
}  // namespace tickreel::kept
