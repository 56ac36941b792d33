/*
 * Checks how an FFmpeg is chosen and what Retry does with the choice. find_ffmpeg turns its inputs
 * into an ordered list of paths, which needn't exist, and first_usable probes such a list in order
 * and gives the first program that can record. retry_job searches only when the shared FfmpegCell
 * holds neither a location nor a running download, and stores what it finds there.
 */
#include "capture/ffmpeg_setup.h"

#include <gtest/gtest.h>

#include "capture/ffmpeg_download.h"
#include "capture/ffmpeg_setup_support.h"
#include "capture/peers.h"
#include "state/app_state.h"
#include "support/test_support.h"

namespace tickreel::ffmpeg_setup {
namespace {

namespace fs = std::filesystem;

// A working fake FFmpeg at `folder`/ffmpeg.
fs::path good_ffmpeg(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(testing::fake_ffmpeg(), folder / "ffmpeg", fs::copy_options::overwrite_existing);
    return folder / "ffmpeg";
}

// An "ffmpeg" that prints nothing.
fs::path silent_ffmpeg(const fs::path& folder) {
    fs::create_directories(folder);
    // The script starts and exits with 0, so it is the missing output that makes the probe report
    // that it doesn't run.
    testing::write_text(folder / "ffmpeg", "#!/bin/sh\nexit 0\n");
    fs::permissions(folder / "ffmpeg", fs::perms(0755));
    return folder / "ffmpeg";
}

TEST(FindFfmpeg, ListsTheCandidatesInTheirOrder) {
    FinderInputs in{.setting = fs::path("/opt/my ffmpeg/ffmpeg"),
                    .data_dir = "/home/u/.local/share/tickreel",
                    .own_executable = fs::path("/src/tickreel/build/tickreel"),
                    .path_env = "/usr/local/bin::relative/bin:/usr/bin"};
    // The setting comes first, then the program's own folder, the downloaded copy, the checkout's
    // bin folder and PATH. The empty PATH entry and relative/bin are dropped, as both would depend
    // on the working folder.
    EXPECT_EQ(find_ffmpeg(in), (std::vector<fs::path>{
                                   "/opt/my ffmpeg/ffmpeg",
                                   "/src/tickreel/build/ffmpeg",
                                   "/home/u/.local/share/tickreel/ffmpeg/ffmpeg",
                                   "/src/tickreel/bin/ffmpeg",
                                   "/usr/local/bin/ffmpeg",
                                   "/usr/bin/ffmpeg",
                               }));
}

TEST(FindFfmpeg, WithoutSettingPathOrKnownProgramOnlyTheDownloadedCopyIsLeft) {
    // An empty setting counts as no setting and adds no candidate.
    EXPECT_EQ(find_ffmpeg(FinderInputs{.setting = fs::path(""), .data_dir = "/d"}),
              (std::vector<fs::path>{"/d/ffmpeg/ffmpeg"}));
}

TEST(FindFfmpeg, ADevelopmentCheckoutIsRecognisedOneOrTwoFoldersDeep) {
    // The program's parent or grandparent folder must be named build, in upper or lower case, and
    // bin is then looked for beside it. /src/app/Build/x/tickreel gives /src/app/bin/ffmpeg, while
    // one level deeper, or a longer name such as build-mine, gives nothing.
    const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {
        {"/src/app/build/tickreel", "/src/app/bin/ffmpeg"},
        {"/src/app/Build/x/tickreel", "/src/app/bin/ffmpeg"},
        {"/src/app/build/x/y/tickreel", std::nullopt},
        {"/src/app/build-mine/tickreel", std::nullopt},
        {"/usr/bin/tickreel", std::nullopt},
    };
    for (const auto& [exe, dev] : cases) {
        auto list = find_ffmpeg(FinderInputs{.data_dir = "/d", .own_executable = fs::path(exe)});
        // With no setting and no PATH, the program's own folder and the downloaded copy are the
        // two fixed entries, so a checkout's bin can only come third.
        ASSERT_GE(list.size(), 2u);
        if (dev) {
            ASSERT_EQ(list.size(), 3u) << exe;
            EXPECT_EQ(list[2], *dev);
        } else {
            EXPECT_EQ(list.size(), 2u) << exe;
        }
    }
}

class FirstUsable : public ::testing::Test {
protected:
    void SetUp() override { (void)testing::TestLog::instance(); }
    testing::TempDir dir;
};

TEST_F(FirstUsable, SkipsMissingFoldersAndExcludedAndLogsEachFailingProbe) {
    const fs::path silent = silent_ffmpeg(dir / "silent");
    const fs::path excluded = good_ffmpeg(dir / "excluded");
    const fs::path good = good_ffmpeg(dir / "good");
    // A folder that bears the program's name must be passed over without being probed or logged.
    fs::create_directories(dir / "folder" / "ffmpeg");
    const auto before = testing::log_lines("Not using the FFmpeg at").size();
    // The excluded copy works and comes before good, so it would win if it weren't left out. It is
    // listed through "..", so comparing the paths as plain text wouldn't recognise it. The last
    // silent entry isn't reached, or there would be a third log line.
    auto found = first_usable({dir / "missing/ffmpeg", dir / "folder/ffmpeg", silent, silent,
                               dir / "excluded/../excluded/ffmpeg", good, silent},
                              excluded);
    EXPECT_EQ(found, good);
    auto lines = testing::log_lines("Not using the FFmpeg at");
    ASSERT_EQ(lines.size() - before, 2u);  // the same file listed twice is probed twice
    EXPECT_NE(lines.back().find("Not using the FFmpeg at " + silent.string() + ": it doesn't run"), std::string::npos);
    EXPECT_EQ(first_usable({silent}, std::nullopt), std::nullopt);
}

class SetupApp : public ::testing::Test {
protected:
    void SetUp() override { (void)testing::TestLog::instance(); }
    std::shared_ptr<state::AppState> make_app(std::optional<fs::path> setting) {
        state::Config config;
        config.ffmpeg_path = std::move(setting);
        return std::make_shared<state::AppState>(dir / "data", config, dir / "rec", dir / "clips");
    }
    testing::TempDir dir;
    std::shared_ptr<state::FfmpegCell> ffmpeg = std::make_shared<state::FfmpegCell>();
    DownloadThread downloads;
};

TEST_F(SetupApp, RetryWithAKnownLocationOnlyMarksItReady) {
    auto app = make_app(std::nullopt);
    // Nothing needs to exist at this path: a stored location is taken as it is, without a new
    // probe.
    ffmpeg->set_ffmpeg_path(fs::path("/somewhere/ffmpeg"));
    EXPECT_FALSE(retry_job(app, ffmpeg, downloads));
    EXPECT_EQ(ffmpeg->setup(), state::FfmpegSetupState::ready());
    EXPECT_EQ(ffmpeg->ffmpeg_path(), fs::path("/somewhere/ffmpeg"));
}

TEST_F(SetupApp, RetryWhileDownloadingChangesNothing) {
    // A usable FFmpeg is on PATH, so a search would have found it. The location staying empty
    // shows that a running download keeps Retry from storing one.
    const fs::path good = good_ffmpeg(dir / "bin");
    testing::ScopedEnv path("PATH", (dir / "bin").string());
    auto app = make_app(std::nullopt);
    // Puts the cell into the downloading state by hand; no thread is running.
    ffmpeg->set_progress(10, 100, false);
    EXPECT_FALSE(retry_job(app, ffmpeg, downloads));
    EXPECT_EQ(ffmpeg->ffmpeg_path(), std::nullopt);
    EXPECT_EQ(ffmpeg->setup().bytes_done, 10u);
}

TEST_F(SetupApp, RetryThatFindsAUsableFfmpegStoresItWithoutDownloading) {
    // The first folder on PATH holds a program that fails the probe, so the search has to go on to
    // the second.
    silent_ffmpeg(dir / "first");
    const fs::path good = good_ffmpeg(dir / "second");
    testing::ScopedEnv path("PATH", (dir / "first").string() + ":" + (dir / "second").string());
    auto app = make_app(std::nullopt);
    // False says that no download was started, not that the retry failed.
    EXPECT_FALSE(retry_job(app, ffmpeg, downloads));
    EXPECT_EQ(ffmpeg->ffmpeg_path(), good);
    EXPECT_EQ(ffmpeg->setup(), state::FfmpegSetupState::ready());
    EXPECT_EQ(testing::log_lines("Found FFmpeg at " + good.string()).size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "data" / "ffmpeg"));
}

}  // namespace
}  // namespace tickreel::ffmpeg_setup
