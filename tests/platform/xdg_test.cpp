/*
 * Sets environment variables and writes small user-dirs files to check which folders the XDG
 * lookups return. Unusable values must give nullopt and not a guessed path. The videos tests point
 * the lookup at a temporary folder, so the settings of the machine running them don't matter.
 */
#include "platform/xdg.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tickreel::platform {
namespace {

namespace fs = std::filesystem;

TEST(Xdg, FoldersFromTheEnvironmentAreTakenOnlyWhenAbsolute) {
    struct Case {
        const char* variable;
        std::optional<fs::path> (*read)();
    } cases[] = {{"HOME", home_from_env}, {"XDG_DATA_HOME", xdg_data_home}, {"XDG_RUNTIME_DIR", xdg_runtime_dir}};
    for (const auto& c : cases) {
        {
            testing::ScopedEnv set(c.variable, "/somewhere/else");
            EXPECT_EQ(c.read(), fs::path("/somewhere/else")) << c.variable;
        }
        // Unset, empty and relative values all count as no folder at all.
        for (auto unusable :
             {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("rel/dir")}) {
            testing::ScopedEnv set(c.variable, unusable);
            EXPECT_EQ(c.read(), std::nullopt) << c.variable;
        }
    }
}

TEST(Xdg, WithoutHomeTheHomeFolderComesFromTheUserEntry) {
    // With the variable gone the path depends on the user running the test, so only its presence
    // and form can be checked.
    testing::ScopedEnv home("HOME", std::nullopt);
    auto folder = home_folder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute());
}

TEST(Xdg, TheVideosFolderIsReadFromTheUserDirsFile) {
    testing::TempDir dir;
    testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").string());
    // `$HOME` in the file stands for the folder passed to xdg_videos_dir, not for the environment
    // variable, which this test leaves alone. Spaces around the line are accepted; a relative
    // path, a value without quotes or another variable gives nothing.
    struct Case {
        std::string file;
        std::optional<fs::path> videos;
    } cases[] = {
        {"# comment\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n", dir.path() / "Filme"},
        {"  XDG_VIDEOS_DIR=\"/mnt/videos\"  \n", fs::path("/mnt/videos")},
        {"XDG_VIDEOS_DIR=\"videos\"\n", std::nullopt},
        {"XDG_VIDEOS_DIR=/mnt/unquoted\n", std::nullopt},
        {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each round rewrites the same path, so an answer remembered from the round before would
        // fail the next one.
        testing::write_file(dir / "cfg/user-dirs.dirs", c.file);
        EXPECT_EQ(xdg_videos_dir(dir.path()), c.videos) << c.file;
    }
}

TEST(Xdg, WithoutAConfigHomeTheUserDirsFileIsInTheHomeFolder) {
    testing::TempDir dir;
    testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    testing::write_file(dir / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Videos2\"\n");
    EXPECT_EQ(xdg_videos_dir(dir.path()), dir.path() / "Videos2");
}

}  // namespace
}  // namespace tickreel::platform
