// The share job on a test clock against the fake site: the wait for a clip's replay data, and the watch
// that gives up on an upload that stopped moving.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_site_peer.h"
#include "replaydata/clip_data.h"
#include "replaydata/writer_parts.h"
#include "share/job.h"
#include "share/upload.h"
#include "state/folders/folder_cell.h"
#include "support/media.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::share {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The id in the fake service's answer, from which created() also builds the link.
constexpr const char* kShareId = "AbCdEfGhIjKlMnOpQrStUv";

// Runs real share jobs against the fake site while the job's clock moves only when a test advances
// it. Member order matters: the site comes before the variables that publish its origin and
// certificate file, and the clock and folders come before the parts built from them. A test makes
// the clip, calls serve(), then start(), and follows the job with wait_for().
class ShareJobOnClock : public ::testing::Test {
protected:
    testing::TempDir site_dir;
    testing::FakeSite site{site_dir.path()};
    testing::ScopedEnv origin_env{"TICKREEL_SITE_ORIGIN", site.origin()};
    testing::ScopedEnv ca_env{"TICKREEL_SITE_CA_FILE", site.ca_file().string()};
    testing::TempDir dir;
    ManualClock clock;
    // Built on the spot by a lambda, since the parts need folders and several shared objects
    // first. The replay_data part isn't set here; the tests that need it fill it in before they
    // start a job.
    ShareParts parts = [&] {
        ShareParts p;
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "clips");
        p.state = std::make_shared<state::AppState>(dir / "data", state::Config{}, dir / "rec", dir / "clips");
        p.share = std::make_shared<ShareState>(dir / "data", clock);
        auto ffmpeg = std::make_shared<state::FfmpegCell>();
        ffmpeg->set_ffmpeg_path(fs::path("ffmpeg"));
        p.sound.ffmpeg = std::move(ffmpeg);
        return p;
    }();
    fs::path clip = dir / "clips" / "a.mp4";
    // Taken while the fixture is built, so log() returns only what this test has caused.
    std::size_t log_mark = testing::TestLog::instance().mark();

    // Jobs work on the parts, the clock and the site, so they are stopped before those members are
    // destroyed.
    void TearDown() override { parts.share->jobs().stop_within(5s); }

    // The full answer to a successful upload; tests add fields to a copy of it.
    json created() const {
        return {{"id", kShareId},
                {"url", site.origin() + "/c/" + kShareId},
                {"videoUrl", "v"},
                {"expires", "2099-01-01T00:00:00Z"},
                {"deleteToken", "t"}};
    }
    // Sets up the limits check and the upload. The extra fields are laid over the upload route, so
    // a given body replaces the standard answer while other keys are added to it.
    void serve(json upload_extra = json::object(), std::string limits = R"({"maxBytes":1073741824})") {
        json upload = {{"method", "POST"}, {"path", "/api/share"}, {"status", 201}, {"body", created().dump()}};
        upload.update(upload_extra);
        site.set_routes(
            json::array({{{"method", "GET"}, {"path", "/api/share/check"}, {"body", std::move(limits)}}, upload}));
    }
    // A refused start is recorded as a failure and gives 0. It doesn't end the test by itself.
    std::uint64_t start() {
        auto started = start_share(parts, {clip.string(), {}, false});
        EXPECT_TRUE(started) << (started ? "" : started.error().sentence);
        return started ? *started : 0;
    }
    // Needs a job to exist, so it is called only after start().
    ShareJob job() { return *parts.share->jobs().read(); }
    // Waits (on the real clock) until the job satisfies `test`; false after a minute.
    template <typename Test>
    bool wait_for(Test test) {
        // 6000 rounds of 10 ms make up the minute. This wait uses real time because the job runs
        // beside the test even while its own clock stands still.
        for (int i = 0; i < 6000; ++i) {
            if (test(job())) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::string log() { return testing::TestLog::instance().since(log_mark); }
};

TEST_F(ShareJobOnClock, AClipWhoseReplayDataIsBeingWrittenWaitsForItThenGoesOn) {
    ASSERT_TRUE(testing::make_titled_clip(clip, {"Game"}, 2));
    serve();
    // Marked before the job starts, so the job can't look before the mark is there.
    parts.share->replay_data_pending().mark(clip);
    start();
    ASSERT_TRUE(wait_for([](const ShareJob& j) { return j.step == "data"; }));
    const auto waiting = job().to_value();
    EXPECT_EQ(waiting["state"], "preparing");
    // Nothing has been sent while the job waits, yet the total is already the size of the clip.
    EXPECT_EQ(waiting["sent"], 0);
    EXPECT_EQ(waiting["total"], fs::file_size(clip));
    EXPECT_NE(log().find("Sharing a.mp4 waits for its replay data, which is being written"), std::string::npos);
    // One second short of the 60 at which the job would give up, so the wait has to end because
    // the mark is cleared.
    clock.advance(59'000);
    parts.share->replay_data_pending().clear(clip);
    ASSERT_TRUE(wait_for([](const ShareJob& j) { return !j.running(); }));
    EXPECT_EQ(job().state, JobState::done) << job().error.value_or("");
}

// The shortest limit the service may state is 10 s: an answer below it isn't taken, so the clip runs past it.
TEST_F(ShareJobOnClock, AClipTooLongFailsAtOnceWithoutWaitingForItsReplayData) {
    ASSERT_TRUE(testing::make_titled_clip(clip, {"Game"}, 12));
    // The clip lasts 12 seconds against a limit of 10.
    serve(json::object(), R"({"maxBytes":1073741824,"maxDurationSec":10})");
    parts.share->replay_data_pending().mark(clip);
    start();
    ASSERT_TRUE(wait_for([](const ShareJob& j) { return !j.running(); }));
    EXPECT_EQ(job().state, JobState::failed);
    // The limit is worded in whole minutes, rounded down, so 10 seconds reads as 0 minutes.
    EXPECT_EQ(job().error.value_or(""),
              "This video is 0:12 long; shared clips can be at most 0 minutes. Save a shorter part of it and share "
              "that.");
    // The clip is marked as pending, so a missing wait line shows that the length is checked
    // before the wait begins.
    EXPECT_EQ(log().find("waits for its replay data"), std::string::npos) << log();
    EXPECT_TRUE(site.requests().size() == 1u) << "only the limits check";
}

// The clip's side file says its replay data lacks tick edges; its document is missing, so a tick step that
// runs logs why it found none.
TEST_F(ShareJobOnClock, OnlyAServiceThatStatesALengthLimitGetsTheTickStep) {
    // A limit that is null counts the same as one that isn't stated.
    const struct {
        std::string limits;
        bool ticks;
    } cases[] = {
        {R"({"maxBytes":1073741824,"maxDurationSec":1800})", true},
        {R"({"maxBytes":1073741824})", false},
        {R"({"maxBytes":1073741824,"maxDurationSec":null})", false},
    };
    ASSERT_TRUE(testing::make_titled_clip(clip, {"Game"}, 2));
    parts.replay_data = replaydata::WriterParts{.state = parts.state, .clock = SystemClock::instance()};
    // The side file gives the clip's real size in bytes, so it describes this very file.
    testing::write_file(replaydata::clip_data_path(dir / "data", clip).side,
                        json{{"v", 1}, {"bytes", fs::file_size(clip)}, {"origin", 1000}, {"run", "1"}}.dump());
    for (const auto& c : cases) {
        // A fresh mark for each case; the fixture's mark would also find the lines of earlier
        // cases.
        const auto mark = testing::TestLog::instance().mark();
        serve(json::object(), c.limits);
        start();
        ASSERT_TRUE(wait_for([](const ShareJob& j) { return !j.running(); }));
        EXPECT_EQ(job().state, JobState::done) << c.limits << " " << job().error.value_or("");
        const auto logged = testing::TestLog::instance().since(mark);
        // Compares both ways: the line must be there when the step is due and absent when it
        // isn't.
        EXPECT_EQ(logged.find("No tick edges for a.mp4") != std::string::npos, c.ticks) << c.limits << "\n" << logged;
    }
}

// The clip's stored replay data goes with it; what the service says it kept decides the link's flag.
TEST_F(ShareJobOnClock, TheLinkPlaysTheReplayDataOnlyWhenTheServiceKeptIt) {
    const std::string kept_not =
        "The share server didn't keep a.mp4's replay data (too big): the link plays the video only";
    const std::string too_old =
        "The share server didn't take a.mp4's replay data (it's older than 1.5.0): the link plays the video only";
    // An answer without a replay field is taken to come from an older service, while replay false
    // with a reason means the data was refused. In the last case no data was sent, so replay false
    // is no news and nothing is logged.
    const struct {
        bool data;
        json answer;
        bool replay;
        std::string line;
    } cases[] = {
        {true, {{"replay", true}}, true, ""},
        {true, {{"replay", false}, {"replayError", "too big"}}, false, kept_not},
        {true, json::object(), false, too_old},
        {false, {{"replay", false}}, false, ""},
    };
    ASSERT_TRUE(testing::make_titled_clip(clip, {"Game"}, 2));
    parts.replay_data = replaydata::WriterParts{.state = parts.state, .clock = SystemClock::instance()};
    const auto data = replaydata::clip_data_path(dir / "data", clip);
    for (const auto& c : cases) {
        if (c.data) {
            testing::write_file(data.side, json{{"v", 1}, {"bytes", fs::file_size(clip)}}.dump());
            // The length is given because the text contains a zero byte, at which a plain C string
            // would end.
            testing::write_file(data.document, std::string("\x1f\x8b\x08\x00 replay", 10));
        } else {
            // Removes what the earlier cases stored, so this upload has no replay data to send.
            replaydata::remove_clip_data(dir / "data", clip);
        }
        json answer = created();
        answer.update(c.answer);
        // Replaces the whole body of the standard answer with this case's version.
        serve({{"body", answer.dump()}});
        const auto mark = testing::TestLog::instance().mark();
        start();
        ASSERT_TRUE(wait_for([](const ShareJob& j) { return !j.running(); }));
        ASSERT_EQ(job().state, JobState::done) << job().error.value_or("");
        ASSERT_TRUE(job().link);
        EXPECT_EQ(job().link->replay, c.replay) << c.answer;
        const auto logged = testing::TestLog::instance().since(mark);
        // An empty expected line equals neither sentence, so both must then be absent from the
        // log.
        for (const auto& line : {kept_not, too_old})
            EXPECT_EQ(logged.find(line) != std::string::npos, line == c.line) << c.answer << "\n" << logged;
    }
}

TEST_F(ShareJobOnClock, ReplayDataStillBeingWrittenAfterAMinuteEndsTheJob) {
    ASSERT_TRUE(testing::make_titled_clip(clip, {"Game"}, 2));
    serve();
    parts.share->replay_data_pending().mark(clip);
    start();
    ASSERT_TRUE(wait_for([](const ShareJob& j) { return j.step == "data"; }));
    // Exactly 60 seconds is enough to give up; the test that goes on stops at 59.
    clock.advance(60'000);
    ASSERT_TRUE(wait_for([](const ShareJob& j) { return !j.running(); }));
    EXPECT_EQ(job().state, JobState::failed);
    EXPECT_EQ(job().error, "Its replay data is still being written. Try Share again in a moment.");
    EXPECT_NE(log().find("a.mp4's replay data still wasn't written after 60 s: not shared"), std::string::npos);
    // The job ended during its wait, so the upload request was never made.
    EXPECT_TRUE(site.requests().size() == 1u) << "only the limits check";
}

TEST_F(ShareJobOnClock, AnUploadWhoseBodyIsNoLongerReadStopsAfterNinetySecondsStill) {
    // 48u << 20 is 48 MiB, far above the 1 MiB (1 << 20) after which the site stops reading, so
    // the connection's buffers can't swallow the rest and let the upload finish.
    ASSERT_TRUE(testing::make_titled_clip(clip, {"Game"}, 2, 48u << 20));
    serve({{"stop_reading_after", 1 << 20}});
    start();
    // The clock moves only once the upload has begun, so the time is counted against the upload
    // and not an earlier step.
    ASSERT_TRUE(wait_for([](const ShareJob& j) { return j.state == JobState::uploading; }));
    // The body fills the connection's buffers, then stands still while the clock goes on in 5 s steps.
    ASSERT_TRUE(wait_for([&](const ShareJob& j) {
        // Each look at the job moves its clock on, so 90 still seconds take 18 looks, well under a
        // second of real time.
        clock.advance(5'000);
        return !j.running();
    }));
    EXPECT_EQ(job().error, std::string(kStalled));
    // The job stopped partway through the body, and the missing shares.json below shows that no
    // share was recorded for it.
    EXPECT_LT(job().counters->sent.load(), job().total);
    EXPECT_FALSE(fs::exists(dir / "data" / "shares.json"));
}

}  // namespace
}  // namespace tickreel::share
