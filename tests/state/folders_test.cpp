/*
 * Exercises the rules for picking the folders where recordings and clips go, from typed text to a
 * folder that has been tried out. Text is parsed to a normalised full path; checks then refuse
 * system folders and folders the app empties by itself; a probe makes missing folders, tries a
 * write and takes back what it made if that fails. Space checks run against a fake disk source,
 * while the volume, link and probe tests work on real folders. Tests that need a refused write run
 * it as another user or in a child process.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "as_nobody.h"
#include "platform/diskspace.h"
#include "state/app_state.h"
#include "state/folders/folders.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t GiB = 1ull << 30;
constexpr std::uint64_t MiB = 1ull << 20;

// Success becomes an empty string, so a table can list accepted and refused paths in one column
// and compare them the same way.
std::string error_of(const Status& s) { return s ? "" : s.error().message; }

TEST(FoldersParse, TrimsUnquotesNormalisesAndRefusesRelativePaths) {
    struct Case {
        std::string text;
        std::string path_or_error;
    };
    // Outer blanks go first, then the quotes, then the path is normalised; the no-break space and
    // the ideographic space count as blanks too. Climbing above the root stays at the root, so
    // "/a/../.." gives "/". A tilde isn't expanded, which makes "~/rec" a relative path. The
    // refusal quotes the text as it stands after trimming and unquoting.
    const Case cases[] = {
        {"  \"/mnt/games//Tickreel/./x/..\"  ", "/mnt/games/Tickreel"},
        {"/mnt/games/Tickreel/", "/mnt/games/Tickreel"},
        {"/a/../..", "/"},
        {"\u00a0\"/x\"\u3000", "/x"},
        {"", "Pick a folder"},
        {"   ", "Pick a folder"},
        {"\"\"", "Pick a folder"},
        {"Tickreel", "\"Tickreel\" isn't a full path to a folder (like /mnt/games/Tickreel)"},
        {" \"./rec\" ", "\"./rec\" isn't a full path to a folder (like /mnt/games/Tickreel)"},
        {"~/rec", "\"~/rec\" isn't a full path to a folder (like /mnt/games/Tickreel)"},
    };
    for (const auto& c : cases) {
        auto parsed = folders::parse_folder(c.text);
        EXPECT_EQ(parsed ? parsed->string() : parsed.error().message, c.path_or_error) << c.text;
    }
}

TEST(FoldersCompare, SamePathIgnoresSpellingButNotLetterCase) {
    EXPECT_TRUE(folders::same_path("/Rec", "/Rec/"));
    EXPECT_TRUE(folders::same_path("/Rec", "//Rec/./x/.."));
    EXPECT_FALSE(folders::same_path("/Rec", "/rec"));
    EXPECT_FALSE(folders::same_path("/Rec", "/Rec2"));
    EXPECT_EQ(folders::normalize_lexically("/a/./b//c/../"), fs::path("/a/b"));
}

TEST(FoldersCompare, WithinGoesByWholeNames) {
    EXPECT_TRUE(folders::lexically_within("/Rec/buffer", "/Rec"));
    EXPECT_TRUE(folders::lexically_within("/Rec", "/Rec/"));
    EXPECT_TRUE(folders::lexically_within("/anything", "/"));
    // A plain comparison of leading characters would put /Recordings inside /Rec; the match has to
    // end at a separator.
    EXPECT_FALSE(folders::lexically_within("/Recordings", "/Rec"));
    EXPECT_FALSE(folders::lexically_within("/Rec", "/Rec/buffer"));
}

TEST(FoldersCompare, IsWithinSeesThroughSymlinks) {
    testing::TempDir dir;
    fs::create_directories(dir / "real/sub");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The last name doesn't exist yet, so the part that does exist is resolved through the link
    // and the rest is appended. The next line has the link on the other side: both paths must be
    // resolved before they are compared.
    EXPECT_TRUE(folders::is_within(dir / "link/sub/new", dir / "real"));
    EXPECT_TRUE(folders::is_within(dir / "real/sub", dir / "link"));
    EXPECT_FALSE(folders::is_within(dir / "other", dir / "link"));
    // A path below kept counts as inside the old recordings, even when the recordings folder is
    // named through a link. A clips folder right beside kept doesn't count.
    EXPECT_TRUE(folders::inside_old_recordings(dir / "link", dir / "real/kept/x"));
    EXPECT_FALSE(folders::inside_old_recordings(dir / "real", dir / "real/clips"));
    // The expected path starts from the canonical temporary folder, because that folder may itself
    // lie behind a link on some systems.
    EXPECT_EQ(folders::resolve_existing(dir / "link/sub/a/b"), fs::canonical(dir.path()) / "real/sub/a/b");
}

TEST(FoldersChecks, RecordingsFolderRefusals) {
    testing::TempDir dir;
    fs::create_directory_symlink("/etc", dir / "etc-link");
    testing::write_text(dir / "file", "x");
    const std::string d = dir.path().string();
    struct Case {
        fs::path path;
        std::string error;
    };
    // The message repeats the path as the caller gave it, so "/etc/../etc/x" appears unnormalised,
    // and a link into /etc is refused under the link's own name. Below /run, a mounted drive under
    // /run/media is accepted, but /run/media itself is not. /usr2 passes because usr is matched as
    // a whole name, yet /library is refused just like /lib64. A folder that doesn't exist yet is
    // no error.
    const Case cases[] = {
        {"rec", "\"rec\" isn't a full path to a folder (like /mnt/games/Tickreel)"},
        {"/", "/ is in a system folder; pick another one"},
        {"/usr/share/x", "/usr/share/x is in a system folder; pick another one"},
        {"/lib64/x", "/lib64/x is in a system folder; pick another one"},
        {"/var/lib/x", "/var/lib/x is in a system folder; pick another one"},
        {"/proc", "/proc is in a system folder; pick another one"},
        {"/etc/../etc/x", "/etc/../etc/x is in a system folder; pick another one"},
        {dir / "etc-link/rec", d + "/etc-link/rec is in a system folder; pick another one"},
        {dir / "a|b", d + "/a|b has a \"|\" or a line break in its name; pick another folder"},
        {dir / "a\nb", d + "/a\nb has a \"|\" or a line break in its name; pick another folder"},
        {dir / "file", d + "/file is a file, not a folder"},
        {dir / "not/yet", ""},
        {dir.path(), ""},
        {"/var/tmp/rec", ""},
        {"/usr2/rec", ""},
        {"/run/media/me/USB/rec", ""},
        {"/run/media", "/run/media is in a system folder; pick another one"},
        {"/run/user/0/rec", "/run/user/0/rec is in a system folder; pick another one"},
        {"/library/rec", "/library/rec is in a system folder; pick another one"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(folders::check_recordings_folder(c.path)), c.error) << c.path;
}

TEST(FoldersSpace, FormatSize) {
    EXPECT_EQ(folders::format_size(0), "0 MB");
    // One byte short of 1 GiB is still shown in MB and rounds up to 1024; from exactly 1 GiB on
    // the unit is GB with one decimal.
    EXPECT_EQ(folders::format_size(1'073'741'823), "1024 MB");
    EXPECT_EQ(folders::format_size(1'073'741'824), "1.0 GB");
    EXPECT_EQ(folders::format_size(1'610'612'736), "1.5 GB");
}

TEST(FoldersSpace, CheckSpaceKeepsAGigabyteOnTheRecordingsDrive) {
    testing::TempDir dir;
    std::uint64_t free = 0;
    // The fake captures free by reference, so each assignment below takes effect at the next
    // check. It gives the same amount for every path; which paths share a drive is still decided
    // from the real volumes.
    platform::ScopedDiskSpaceSource fake([&](const fs::path&) { return platform::DiskSpace{free, 100 * GiB}; });
    state::AppState state(dir.path(), state::Config{}, dir / "rec", dir / "clips");
    const std::uint64_t needed = 100 * MiB;

    // On the recordings drive the write must leave 1 GiB free. Exactly 100 MiB plus 1 GiB is
    // enough, and one byte less is refused. That amount is 1124 MiB, or 1.098 GiB, which the
    // message shows as 1.1 GB.
    free = needed + GiB;
    EXPECT_TRUE(folders::check_space(state.recordings_dir, "clip", needed, dir / "clips"));
    free = needed + GiB - 1;
    EXPECT_EQ(
        error_of(folders::check_space(state.recordings_dir, "clip", needed, dir / "clips")),
        "Not enough space for this clip in " + (dir / "clips").string() +
            ": it takes up to 100 MB and that drive has 1.1 GB free, of which 1.0 GB has to stay free for recording");

    // /proc is never on the drive of a temporary folder.
    free = needed + 512 * MiB;
    EXPECT_TRUE(folders::check_space(state.recordings_dir, "export", needed, "/proc/x"));
    // Another drive has a smaller margin, 512 MiB on top of the size, and the message doesn't
    // mention it. One byte below 612 MiB still rounds to 612 MB.
    free = needed + 512 * MiB - 1;
    EXPECT_EQ(error_of(folders::check_space(state.recordings_dir, "export", needed, "/proc/x")),
              "Not enough space for this export in /proc/x: it takes up to 100 MB and that drive has 612 MB free");
}

TEST(FoldersSpace, UnknownFreeSpaceLetsTheWriteGoAhead) {
    platform::ScopedDiskSpaceSource fake([](const fs::path&) { return std::optional<platform::DiskSpace>(); });
    // The size is the largest 64-bit number, so a comparison with a real amount of free space
    // would refuse it. It passes because an unknown amount must not block a recording or a clip.
    EXPECT_TRUE(folders::check_space_for("/tmp", "clip", ~0ull, "/tmp"));
}

TEST(FoldersSpace, VolumesAndRealFreeSpace) {
    testing::TempDir dir;
    // Folders that don't exist yet are answered through their nearest existing parent, here the
    // temporary folder. An empty path has no such parent and so no volume.
    EXPECT_TRUE(folders::same_volume(dir / "a/b", dir.path()));
    EXPECT_FALSE(folders::same_volume(dir.path(), "/proc"));
    EXPECT_TRUE(folders::free_bytes(dir / "not/yet"));
    EXPECT_EQ(folders::nearest_existing(dir / "not/yet"), dir.path());
    EXPECT_FALSE(folders::volume_of(""));
}

TEST(FoldersProbe, CreatesMissingFoldersAndLeavesNoProbeFiles) {
    testing::TempDir dir;
    auto probe = folders::probe_folder(dir / "New/Rec");
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_TRUE(probe->links_ok);
    // The topmost folder the probe had to make is New, not New/Rec. A caller needs this one to
    // undo the whole chain later.
    EXPECT_EQ(probe->created_top, dir / "New");
    EXPECT_TRUE(fs::is_directory(dir / "New/Rec"));
    EXPECT_TRUE(fs::is_empty(dir / "New/Rec"));

    auto again = folders::probe_folder(dir / "New/Rec");
    ASSERT_TRUE(again);
    // This time nothing was made, so there is no top, and a later clean-up has nothing it may
    // remove.
    EXPECT_FALSE(again->created_top);
}

TEST(FoldersProbe, ReportsFoldersThatCantBeMade) {
    testing::TempDir dir;
    testing::write_text(dir / "file", "x");
    auto probe = folders::probe_folder(dir / "file/Rec");
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().message, "Can't create " + (dir / "file/Rec").string() + ": Not a directory (os error 20)");
}

TEST(FoldersProbe, AnUnwritableFolderIsRefusedAndWhatWasMadeIsRemoved) {
    testing::TempDir dir;
    // The other user must be able to get into the temporary folder, or the probe would fail before
    // it reaches ro. Mode 0755 on ro then lets that user look inside but not write.
    testing::open_to_others(dir.path());
    fs::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0755);
    EXPECT_TRUE(testing::as_nobody([&] {
        // Not the owner: the probe file can't be written, and the folders made for it can't stay either.
        auto probe = folders::probe_folder(dir / "ro");
        return !probe &&
               probe.error().message == "Can't write to " + (dir / "ro").string() + ": Permission denied (os error 13)";
    }));
    // The folder was there before the probe, so a failed write must not remove it.
    EXPECT_TRUE(fs::exists(dir / "ro"));
}

TEST(FoldersProbe, FoldersTheProbeMadeAreRemovedWhenItCantWrite) {
    testing::TempDir dir;
    // A file size limit of 0 lets folders be made but no byte be written, also for root.
    pid_t pid = ::fork();
    // The limit and the signal setting apply to a whole process, so they are set in a child and
    // leave the other tests alone.
    if (pid == 0) {
        // By default the signal for passing the limit ends the process. With it ignored, the write
        // fails with EFBIG instead, the error 27 expected below.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        auto probe = folders::probe_folder(dir / "New/Rec");
        // An expectation that fails in the child wouldn't reach the parent's test result, so the
        // outcome travels as the exit code. Leaving through _exit skips destructors, so the child
        // doesn't delete the temporary folder that the parent still looks at.
        const bool ok = !probe && probe.error().message ==
                                      "Can't write to " + (dir / "New/Rec").string() + ": File too large (os error 27)";
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Both parts are needed: a child killed by a signal has no exit code to go by.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(dir / "New"));
    EXPECT_TRUE(fs::exists(dir.path()));
}

TEST(FoldersProbe, RemoveCreatedFoldersStopsAtTheTopOrAtAFolderInUse) {
    testing::TempDir dir;
    fs::create_directories(dir / "a/b/c");
    // Removal works upwards from c through b to a and ends with the named top, so the temporary
    // folder above it stays.
    folders::remove_created_folders(dir / "a/b/c", dir / "a");
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_TRUE(fs::exists(dir.path()));

    fs::create_directories(dir / "a/b/c");
    testing::write_text(dir / "a/keep", "x");
    // c and b are empty and go; a still holds keep, so the climb ends there without touching the
    // file.
    folders::remove_created_folders(dir / "a/b/c", dir / "a");
    EXPECT_FALSE(fs::exists(dir / "a/b"));
    EXPECT_TRUE(fs::exists(dir / "a/keep"));

    fs::create_directories(dir / "x/y");
    // No top means that the probe made nothing, so even an empty folder has to stay.
    folders::remove_created_folders(dir / "x/y", std::nullopt);
    EXPECT_TRUE(fs::exists(dir / "x/y"));
}

TEST(FoldersChecks, ClipsFolderOutsideFoldersTheProgramEmpties) {
    testing::TempDir dir;
    const auto rec = dir / "rec";
    const auto data = dir / "data";
    struct Case {
        fs::path candidate;
        fs::path refused_for;
    };
    // These are subfolders of the recordings and data folders that the app clears by itself; clips
    // saved there would be lost. The refusal names the cleared folder, not just the candidate.
    const Case cases[] = {
        {rec / "buffer", rec / "buffer"},
        {rec / "kept/x", rec / "kept"},
        {rec / "tickreel-moving/y", rec / "tickreel-moving"},
        {data / "tmp/clips", data / "tmp"},
        {data / "icons", data / "icons"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(folders::check_clips_folder_job(c.candidate, rec, data)),
                  c.candidate.string() + " is in " + c.refused_for.string() +
                      ", where the app deletes files by itself; pick another folder");
    }
    // Being inside the recordings folder is fine as long as it's outside the cleared subfolders.
    // An accepted folder is also created by the check.
    EXPECT_TRUE(folders::check_clips_folder_job(rec / "clips", rec, data));
    EXPECT_TRUE(fs::is_directory(rec / "clips"));
    EXPECT_EQ(error_of(folders::check_clips_folder_job("/usr/clips", rec, data)),
              "/usr/clips is in a system folder; pick another one");
}

TEST(FoldersLocations, DefaultClipsFolderFollowsTheVideosFolder) {
    testing::TempDir dir;
    {
        testing::ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(folders::default_clips_dir(dir / "data"), dir / "data/Videos/Tickreel");
    }
    testing::ScopedEnv home("HOME", dir.path().string());
    testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").string());
    // HOME is set but the config folder doesn't exist yet, so the plain Videos folder is used.
    // Once user-dirs.dirs names a videos folder, its $HOME is filled in and that folder wins.
    EXPECT_EQ(folders::default_clips_dir(dir / "data"), dir / "Videos/Tickreel");
    fs::create_directories(dir / "cfg");
    testing::write_text(dir / "cfg/user-dirs.dirs", "# comment\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(folders::default_clips_dir(dir / "data"), dir / "Filme/Tickreel");
}

}  // namespace
}  // namespace tickreel
