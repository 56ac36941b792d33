/*
 * Exercises the file helpers on real files, with a fresh temporary folder for each test, and
 * judges them by what they leave on disk or hand back: contents, mode bits, folder entries and the
 * error's text. The test of the steps works differently: a hook gathers the name of each step in a
 * global list, which is then compared with the expected order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory_resource>
#include <string>
#include <vector>

#include "base/fsutil.h"
#include "base/system_text.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

TEST(WriteAtomic, ReplacesWholeFileAndLeavesNoTemporaries) {
    testing::TempDir dir;
    auto file = dir / "state.json";
    // The old text is longer than the new, so writing over it in place without cutting the file
    // would leave a tail that the comparison catches.
    testing::write_text(file, "old contents that are longer");
    ASSERT_TRUE(fsutil::write_atomic(file, "new", 0600));
    EXPECT_EQ(testing::read_text(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    // A temporary sibling left behind would make this two.
    EXPECT_EQ(entries, 1);
}

TEST(CreateDirs, AFileWhereAFolderShouldBeIsAFailure) {
    testing::TempDir dir;
    testing::write_text(dir / "taken", "");
    // The first path is the file itself and the second passes through it. Both must give error 20,
    // not a report that the path already exists.
    for (const auto& folder : {dir / "taken", dir / "taken" / "below"}) {
        const auto made = fsutil::create_dirs(folder, 0700);
        ASSERT_FALSE(made) << folder;
        EXPECT_EQ(system_text(made.error()), "Not a directory (os error 20)") << folder;
    }
    EXPECT_TRUE(fsutil::create_dirs(dir / "new" / "below", 0700));
    // The second call finds both folders in place, which counts as success.
    EXPECT_TRUE(fsutil::create_dirs(dir / "new" / "below", 0700));
}

// Only the temporary siblings write_atomic makes count as leftovers: "<name>.tmp-<pid>-<n>-<n>".
TEST(TempLeftovers, OnlyWriteAtomicsOwnNamesAreRemoved) {
    testing::TempDir dir;
    ASSERT_TRUE(fsutil::write_atomic(dir / "config.json", "{}"));
    const char* leftovers[] = {"config.json.tmp-4242-0-12345", "pending-keeps.json.tmp-1-22-333",
                               "sub/meta.json.tmp-7-0-0"};
    // Each name misses the pattern in one way: no numbers, too few or too many, a letter for a
    // number, nothing before the suffix, or an empty number. The last has a proper name but lies
    // two folders down, beyond the depth of 1 given below.
    const char* others[] = {"config.json", "notes.tmp-draft", "a.tmp-1-2", "a.tmp-1-2-3-4", "a.tmp-1-2-x",
                            ".tmp-1-2-3", "a.tmp-1--3", "deep/er/x.tmp-1-2-3"};
    std::filesystem::create_directories(dir / "sub");
    std::filesystem::create_directories(dir / "deep" / "er");
    for (const char* name : leftovers) testing::write_text(dir / name, "x");
    for (const char* name : others) testing::write_text(dir / name, "x");
    // The link leads to the same folder as sub, and the leftover in there must still be counted
    // once, for three in all.
    std::filesystem::create_directory_symlink(dir / "sub", dir / "link");
    EXPECT_EQ(fsutil::remove_temp_leftovers(dir.path(), 1), std::size(leftovers));
    for (const char* name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    for (const char* name : others) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
}

TEST(MakePrivate, ClosesTheFolderAndItsFilesToOthers) {
    testing::TempDir dir;
    const auto folder = dir / "data";
    std::filesystem::create_directories(folder / "inner");
    testing::write_text(folder / "crash-pending.json", "{}");
    testing::write_text(folder / "script", "x");
    ::chmod(folder.c_str(), 0755);
    ::chmod((folder / "crash-pending.json").c_str(), 0644);
    ::chmod((folder / "script").c_str(), 0755);
    ASSERT_TRUE(fsutil::make_private(folder));
    auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        // The mask takes in the setuid, setgid and sticky bits too, so a stray one would show.
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder / "crash-pending.json"), 0600u);
    // The owner's bits stay as they were and the others are cleared: 0755 becomes 0700 and the
    // script can still be run, while 0644 becomes 0600.
    EXPECT_EQ(mode(folder / "script"), 0700u);
}

TEST(WriteAtomic, FailsWithTheFileNamedWhenTheFolderIsMissing) {
    testing::TempDir dir;
    auto written = fsutil::write_atomic(dir / "missing" / "x.json", "x");
    // Error 2 means the folder wasn't there: the write doesn't create it.
    ASSERT_FALSE(written);
    EXPECT_NE(error_text(written.error()).find("Can't write "), std::string::npos);
    EXPECT_NE(error_text(written.error()).find("(os error 2)"), std::string::npos);
}

TEST(ReadFile, RefusesFilesOverTheCapAndNonRegularFiles) {
    testing::TempDir dir;
    testing::write_text(dir / "big", std::string(100, 'x'));
    EXPECT_FALSE(fsutil::read_file(dir / "big", 99));
    // The cap is inclusive: 100 bytes pass a cap of 100 and fail one of 99.
    EXPECT_EQ(*fsutil::read_file(dir / "big", 100), std::string(100, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Nobody writes to this fifo, so an ordinary blocking open for reading would hang the test
    // instead of failing.
    EXPECT_FALSE(fsutil::read_file(dir / "fifo"));
}

// A reader reads one file after another into the same text: each read holds that file's bytes alone.
TEST(ReadFileInto, EachReadReplacesWhatTheTextHeld) {
    testing::TempDir dir;
    // The longest file is read first, so bytes left over from it would show after the shorter
    // ones.
    testing::write_text(dir / "long", std::string(70'000, 'l'));
    testing::write_text(dir / "short", "short\n");
    testing::write_text(dir / "empty", "");
    // Declared before the text that draws on it, so that it is destroyed after the text.
    std::pmr::monotonic_buffer_resource memory;
    std::pmr::string text(&memory);
    for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
             {"long", std::string(70'000, 'l')}, {"short", "short\n"}, {"empty", ""}}) {
        ASSERT_TRUE(fsutil::read_file_into(dir / name, text)) << name;
        EXPECT_EQ(std::string_view(text), expected) << name;
    }
    EXPECT_FALSE(fsutil::read_file_into(dir / "long", text, 100));
    EXPECT_FALSE(fsutil::read_file_into(dir / "missing", text));
}

std::vector<std::string> g_steps;

void note_step(std::string_view step, const std::filesystem::path& path) {
    g_steps.push_back(std::string(step) + " " + path.filename().string());
}

// The steps a test program may kill itself at: each write's, copy's and append's, in order, and none once
// the hook is taken away.
TEST(StepHook, IsToldEveryStepOfAWriteACopyAndAnAppend) {
    testing::TempDir dir;
    g_steps.clear();
    fsutil::set_step_hook(note_step);
    ASSERT_TRUE(fsutil::write_atomic(dir / "a.json", "{}"));
    ASSERT_TRUE(fsutil::copy_file_synced(dir / "a.json", dir / "b.json"));
    ASSERT_TRUE(fsutil::append_file(dir / "c.jsonl", "{}\n"));
    fsutil::set_step_hook(nullptr);
    ASSERT_TRUE(fsutil::write_atomic(dir / "d.json", "{}"));
    // A write reports two steps, a copy two and an append one, each under the final file name.
    // Nothing about d.json appears, as the hook was gone by then.
    const std::vector<std::string> expected{"written a.json", "renamed a.json", "copying b.json", "copied b.json",
                                            "appended c.jsonl"};
    EXPECT_EQ(g_steps, expected);
}

}  // namespace
}  // namespace tickreel
