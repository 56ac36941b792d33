/*
 * Checks how an FFmpeg is found, judged and described. can_record() gives no value for a usable
 * program and otherwise the reason as text, while the version helpers cut numbers out of FFmpeg's
 * own output. The search along PATH builds on the same idea of usable: it lists candidates first,
 * then picks one that can record. A scripted FFmpeg, steered by environment variables, plays the
 * versions and device lists that the installed one doesn't have.
 */
#include "capture/probes.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "capture/ffmpeg_locate.h"
#include "capture/peers.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

// Clears both variables around each test, so values from the developer's shell can't change what
// the fake reports.
class Probe : public ::testing::Test {
protected:
    testing::ScopedEnv devices_{"FAKE_FFMPEG_DEVICES", std::nullopt};
    testing::ScopedEnv version_{"FAKE_FFMPEG_VERSION", std::nullopt};
};

TEST_F(Probe, AcceptsAnFfmpegWithX11grab) {
    EXPECT_EQ(ffmpeg_setup::can_record(testing::fake_ffmpeg()), std::nullopt);
    EXPECT_EQ(ffmpeg_setup::can_record("ffmpeg"), std::nullopt);  // Debian's own
}

TEST_F(Probe, GivesTheReasonAnFfmpegCantBeUsed) {
    EXPECT_EQ(ffmpeg_setup::can_record("/nonexistent/ffmpeg"), "it doesn't run");
    // This one does start and exits with 0 but prints nothing, so a successful exit alone isn't
    // enough.
    EXPECT_EQ(ffmpeg_setup::can_record("/bin/true"), "it doesn't run");
    {
        testing::ScopedEnv devices("FAKE_FFMPEG_DEVICES", "fbdev");
        EXPECT_EQ(ffmpeg_setup::can_record(testing::fake_ffmpeg()),
                  "it can't capture windows (no x11grab; FFmpeg 5.1 or newer can)");
    }
    {
        // Here the version alone causes the refusal: 4.4 is below 5.1, and the device override has
        // already ended with its block.
        testing::ScopedEnv version("FAKE_FFMPEG_VERSION", "4.4.2-0ubuntu");
        EXPECT_EQ(ffmpeg_setup::can_record(testing::fake_ffmpeg()),
                  "it can't capture windows (no x11grab; FFmpeg 5.1 or newer can)");
    }
}

TEST(Versions, ReadMajorAndMinor) {
    EXPECT_EQ(ffmpeg_setup::parse_version("5.1.9-0+deb12u1"), (std::pair{5, 1}));
    EXPECT_EQ(ffmpeg_setup::parse_version("n6.0"), (std::pair{6, 0}));
    EXPECT_EQ(ffmpeg_setup::parse_version("N-112345-gabcdef"), std::nullopt);
    EXPECT_EQ(recorder::version_text("ffmpeg version 5.1.9 Copyright\nbuilt with"), "5.1.9 Copyright");
    EXPECT_EQ(recorder::version_text(""), "");
}

TEST(FfmpegVersion, ShortIsTheReleaseNumberAlone) {
    // Text with no release number, such as a "N-" build, keeps its first word whole.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers", "5.1.6"},
        {"n6.0 Copyright (c) 2000-2023", "6.0"},
        {"7.1-static https://example.org/", "7.1"},
        {"N-112345-gabcdef Copyright (c) 2000-2023", "N-112345-gabcdef"},
        {"  5.1.9", "5.1.9"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(recorder::short_version(text), expected) << text;
}

TEST(CommandOutput, IsEmptyForAProgramThatDoesntStart) {
    EXPECT_EQ(recorder::command_output("/nonexistent", "-a", "-b"), "");
    EXPECT_NE(recorder::command_output(testing::fake_ffmpeg(), "-hide_banner", "-encoders").find("libx264"),
              std::string::npos);
}

TEST(FfmpegLocate, TakesTheFirstUsableFfmpegOnThePath) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "old");
    std::filesystem::create_directories(dir / "good");
    // Like /bin/true, this script runs but can't record. It needs the execute permission set below
    // to count as a candidate at all.
    testing::write_text(dir / "old/ffmpeg", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(dir / "old/ffmpeg", std::filesystem::perms::owner_all);
    std::filesystem::copy_file(testing::fake_ffmpeg(), dir / "good/ffmpeg");
    const std::string path =
        "relative:" + (dir / "missing").string() + ":" + (dir / "old").string() + ":" + (dir / "good").string();
    // Only "old" and "good" hold an ffmpeg. Listing doesn't test them, so the unusable one is
    // counted too.
    EXPECT_EQ(capture::ffmpeg_on_path(path).size(), 2u);
    testing::ScopedEnv env("PATH", path);
    EXPECT_EQ(capture::ffmpeg_path(std::nullopt), dir / "good/ffmpeg");
    // The path passed in is left out of the search, and the remaining candidate is unusable.
    EXPECT_EQ(capture::ffmpeg_path(dir / "good/ffmpeg"), std::nullopt);
}

}  // namespace
}  // namespace tickreel
