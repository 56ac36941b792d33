// The export job slot: starting, refusing, cancelling, the worker's end and the status answer's view.
#include <gtest/gtest.h>

#include "export/job.h"
#include "support/test_support.h"

namespace tickreel::export_ {
namespace {

// Only the format shows up in the status answer; the folder and the start time come back through
// in_use() while the job runs.
NewJob a_job() { return {"/rec/buffer/1700000000000", 1'700'000'000'000, ExportFormat::gif, "Exporting 1.0 s as gif"}; }

// This reports a successful launch without starting a thread, so the job stays running until the
// test itself calls finish().
Status launched(std::uint64_t, const CancelFlag&) { return {}; }

TEST(ExportJobs, AJobRunsThenShowsItsEndForAMinute) {
    ManualClock clock;
    Exports exports(clock);
    EXPECT_TRUE(exports.status_value().is_null());
    // The empty second argument means there is no extra check that could refuse the start.
    auto id = exports.start(a_job(), {}, launched);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 1u);
    EXPECT_TRUE(exports.is_export_running());
    auto source = exports.in_use()->source();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->folder, "/rec/buffer/1700000000000");
    EXPECT_EQ(source->start_ms, 1'700'000'000'000);
    // Progress only rises: 20 after 40 is ignored, and the 90 belongs to job 2, which isn't the
    // one in the slot. The status therefore still says 40.
    exports.raise_percent(1, 40.0);
    exports.raise_percent(1, 20.0);
    exports.raise_percent(2, 90.0);
    EXPECT_EQ(exports.status_value(),
              (nlohmann::json{{"format", "gif"}, {"id", 1}, {"percent", 40.0}, {"state", "running"}}));
    // This is the one way back down, and the 0 it sets is also the percent shown in the failed
    // status below.
    exports.reset_job_percent(1);
    EXPECT_EQ(exports.status_value()["percent"], 0.0);

    exports.finish(1, {JobState::failed, std::nullopt, "FFmpeg stopped (exit code: 1)"});
    EXPECT_FALSE(exports.is_export_running());
    // The source folder is released as soon as the job ends, although its status can still be read
    // for a minute.
    EXPECT_FALSE(exports.in_use()->source());
    const nlohmann::json failed{{"error", "FFmpeg stopped (exit code: 1)"},
                                {"format", "gif"},
                                {"id", 1},
                                {"percent", 0.0},
                                {"state", "failed"}};
    // The end is shown up to and including 60,000 ms, and one millisecond later the status is null
    // again.
    clock.advance(60'000);
    EXPECT_EQ(exports.status_value(), failed);
    clock.advance(1);
    EXPECT_TRUE(exports.status_value().is_null());
}

TEST(ExportJobs, ACancelledJobRefusesTheNextUntilItsThreadEnds) {
    Exports exports{SystemClock::instance()};
    CancelFlag flag;
    ASSERT_TRUE(exports.start(a_job(), {}, [&](std::uint64_t, const CancelFlag& cancel) -> Status {
        // The flag is a handle, so this copy points at the same atomic value the job's worker
        // would watch, and the test can see the cancel arrive through it.
        flag = cancel;
        return {};
    }));
    exports.cancel_export();
    // A second cancel of the same job must change nothing.
    exports.cancel_export();
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(exports.status_value()["state"], "cancelled");
    // Cancelling only asks the worker to stop. The slot stays taken until finish() is called,
    // which is why the start below is refused with 409 although the state already says cancelled.
    EXPECT_TRUE(exports.is_export_running());
    auto refused = exports.start(a_job(), {}, launched);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 409);
    EXPECT_EQ(refused.error().sentence, "An export is already running");
    exports.finish(1, {JobState::done, "/clips/x.gif", std::nullopt});
    EXPECT_EQ(exports.status_value()["state"], "cancelled") << "a cancelled job keeps its state";
    auto next = exports.start(a_job(), {}, launched);
    ASSERT_TRUE(next);
    // The next id is 2 and not 3, because the refused start didn't use one up.
    EXPECT_EQ(*next, 2u);
}

TEST(ExportJobs, AFileFinishedAsTheCancelCameIsDeletedAndOnlyThen) {
    testing::TempDir dir;
    // Each round makes a new Exports, so the job is number 1 both times and the cancel is the one
    // difference between the rounds.
    for (const bool cancelled : {true, false}) {
        Exports exports{SystemClock::instance()};
        const auto file = dir / (cancelled ? "cancelled.mp4" : "done.mp4");
        testing::write_text(file, "video");
        ASSERT_TRUE(exports.start(a_job(), {}, launched));
        if (cancelled) exports.cancel_export();
        // The worker reports success in both rounds. If the cancel came first, the finished file
        // is deleted and the state stays cancelled; otherwise the file is kept.
        exports.finish(1, {JobState::done, file, std::nullopt});
        EXPECT_EQ(std::filesystem::exists(file), !cancelled);
        EXPECT_EQ(exports.status_value()["state"], cancelled ? "cancelled" : "done");
    }
}

TEST(ExportJobs, RefusalsTakeNoIdAndAFailedLaunchEmptiesTheSlot) {
    Exports exports{SystemClock::instance()};
    // The second argument is a check made before launching, and the refusal it returns reaches the
    // caller with its sentence unchanged.
    auto later = exports.start(
        a_job(),
        [] {
            return std::optional<Refusal>(Refusal{409, "An update is being installed"});
        },
        launched);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().sentence, "An update is being installed");
    // A launch that fails gives status 500, with the launcher's own error after a fixed opening.
    auto no_thread = exports.start(a_job(), {}, [](std::uint64_t, const CancelFlag&) -> Status {
        return fail("Resource temporarily unavailable (os error 11)");
    });
    ASSERT_FALSE(no_thread);
    EXPECT_EQ(no_thread.error().status, 500);
    EXPECT_EQ(no_thread.error().sentence, "Can't start the export: Resource temporarily unavailable (os error 11)");
    // The slot is empty afterwards and not marked failed, so there is no ended job to show and a
    // new one could start.
    EXPECT_TRUE(exports.status_value().is_null());
    EXPECT_FALSE(exports.is_export_running());
}

TEST(ExportJobs, TheNvencListIsAskedOnce) {
    Exports exports{SystemClock::instance()};
    int asked = 0;
    // The question answers true the first time and would answer false after that, so a second true
    // can come only from the remembered answer.
    EXPECT_TRUE(exports.nvenc_listed([&] { return ++asked == 1; }));
    EXPECT_TRUE(exports.nvenc_listed([&] { return ++asked == 1; }));
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace tickreel::export_
