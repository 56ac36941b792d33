// What the recorder does with the set-up when the FFmpeg it was given can't record.
#include <gtest/gtest.h>

#include "capture/ffmpeg_setup.h"
#include "capture/ffmpeg_setup_support.h"
#include "capture/peers.h"
#include "capture/recorder.h"
#include "capture/recorder_parts.h"
#include "state/app_state.h"
#include "support/test_support.h"

namespace tickreel::ffmpeg_setup {
namespace {

namespace fs = std::filesystem;

// An index that stays empty: it takes in no footage and knows no oldest or newest time.
struct NoFootage final : recorder::FootageIndex {
    std::size_t ingest_playlist(const std::string&) override { return 0; }
    void set_current_run(std::optional<std::string>) override {}
    void note_first_picture(const std::string&, std::int64_t) override {}
    std::optional<std::int64_t> oldest_start_ms() override { return std::nullopt; }
    std::optional<std::int64_t> newest_end_ms() override { return std::nullopt; }
};

// Gives a real recorder an FFmpeg location and runs one tick. The tests then read the outcome from
// the shared cell and from the reasons passed on with requests for a download.
class RecorderSetup : public ::testing::Test {
protected:
    RecorderSetup() {
        (void)testing::TestLog::instance();
        recorder::Seams seams{.clock = SystemClock::instance()};
        // Notes the reason instead of starting a download, so a test can tell whether one was
        // asked for and in what words.
        seams.ensure_ffmpeg = [this](const std::string& reason) { ensure_reasons.push_back(reason); };
        seams.find_window = [](std::string_view, std::string_view) { return std::optional<window::GameWindow>(); };
        seams.start_av1_thread = false;
        seams.display = {":77", false};
        // Built here because the seams have to be filled in first. It is handed the address of
        // footage, which therefore has to outlive it.
        rec.emplace(parts, &footage, recorder::PassListeners{}, seams);
    }
    // An "ffmpeg" at `file` that prints nothing.
    static fs::path silent(const fs::path& file) {
        fs::create_directories(file.parent_path());
        testing::write_text(file, "#!/bin/sh\nexit 0\n");
        fs::permissions(file, fs::perms(0755));
        return file;
    }

    testing::TempDir dir;
    // The folder doesn't exist until a test creates it, so an FFmpeg installed on the machine
    // isn't found through PATH.
    testing::ScopedEnv path{"PATH", (dir / "bin").string()};
    NoFootage footage;
    recorder::Parts parts = testing::recorder_parts(dir.path());
    std::shared_ptr<state::AppState> app = parts.state;
    // Refers to the cell owned by parts, so parts must be declared before it.
    state::FfmpegCell& ffmpeg = *parts.ffmpeg;
    std::optional<recorder::Recorder> rec;
    std::vector<std::string> ensure_reasons;
};

TEST_F(RecorderSetup, AnUnusableDownloadedCopyFailsTheSetUpWithoutAnotherDownload) {
    // Only the place differs from the next test, where the same script does lead to a request for
    // a download.
    const fs::path copy = silent(downloaded_path(app->data_dir));
    ffmpeg.set_ffmpeg_path(copy);
    recorder::tick(*rec);
    // The location has to be dropped for Retry to be of use: retry_job doesn't search while one is
    // known.
    EXPECT_EQ(ffmpeg.ffmpeg_path(), std::nullopt);
    EXPECT_TRUE(ensure_reasons.empty());
    EXPECT_EQ(ffmpeg.setup(), state::FfmpegSetupState::failed("The FFmpeg at " + copy.string() +
                                                       " can't be used: it doesn't run. Click Retry to try again."));
}

TEST_F(RecorderSetup, AnotherUnusableFfmpegAsksForADownloadWithItsReason) {
    const fs::path other = silent(dir / "elsewhere" / "ffmpeg");
    ffmpeg.set_ffmpeg_path(other);
    recorder::tick(*rec);
    // The reason ends as a full sentence, because a download's own error may be added after it.
    EXPECT_EQ(ensure_reasons,
              (std::vector<std::string>{"The FFmpeg at " + other.string() + " can't be used: it doesn't run."}));
}

TEST_F(RecorderSetup, AUsableFfmpegOnThePathTakesOverAndTheSetUpIsReady) {
    // The given program fails its probe and isn't on PATH, so the working copy in bin is the one
    // to take over.
    ffmpeg.set_ffmpeg_path(silent(dir / "elsewhere" / "ffmpeg"));
    fs::create_directories(dir / "bin");
    fs::copy_file(testing::fake_ffmpeg(), dir / "bin" / "ffmpeg");
    recorder::tick(*rec);
    EXPECT_EQ(ffmpeg.ffmpeg_path(), dir / "bin" / "ffmpeg");
    EXPECT_EQ(ffmpeg.setup(), state::FfmpegSetupState::ready());
    EXPECT_EQ(testing::log_lines("Using the FFmpeg at " + (dir / "bin" / "ffmpeg").string() + " instead").size(), 1u);
    EXPECT_TRUE(ensure_reasons.empty());
}

}  // namespace
}  // namespace tickreel::ffmpeg_setup
