/*
 * Covers the operations on a whole recordings tree: listing its files and folders, adding up
 * sizes, renaming with retries, merging one folder into another and deleting a tree. They run on
 * real temporary folders, apart from the retry test, which passes in a fake rename and a fake
 * sleep so that it can count attempts and waits without spending the time. Failures that depend on
 * permissions go through as_nobody, since the owner or root would be let in.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "as_nobody.h"
#include "log_capture.h"
#include "state/folders/tree_ops.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The file system gives names in no fixed order, so the paths are sorted before they are compared.
std::vector<std::string> paths_of(const folders::RecordingsListing& listing) {
    std::vector<std::string> out;
    for (const auto& f : listing.files) out.push_back(f.path.string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FoldersTree, WalkListsBufferThenKeptAndIdentifiesHardLinks) {
    testing::TempDir rec;
    fs::create_directories(rec / "buffer/run1");
    fs::create_directories(rec / "buffer/run2");
    fs::create_directories(rec / "kept/k1");
    testing::write_text(rec / "buffer/run1/a.mp4", std::string(10, 'a'));
    testing::write_text(rec / "buffer/run2/b.mp4", std::string(5, 'b'));
    // The same 10 bytes now have a name in buffer and one in kept. The symlinks made next must not
    // show up in the listing: following them would list files twice.
    fs::create_hard_link(rec / "buffer/run1/a.mp4", rec / "kept/k1/a.mp4");
    fs::create_directory_symlink(rec / "buffer/run1", rec / "buffer/link");
    fs::create_symlink(rec / "buffer/run2/b.mp4", rec / "kept/b-link.mp4");

    auto listing = folders::list_recordings(rec.path());
    ASSERT_TRUE(listing) << error_text(listing.error());
    EXPECT_EQ(paths_of(*listing),
              (std::vector<std::string>{"buffer/run1/a.mp4", "buffer/run2/b.mp4", "kept/k1/a.mp4"}));
    // Sorting hides the order of the walk, so it's checked on the unsorted list: files from buffer
    // come before those from kept.
    EXPECT_TRUE(listing->files.front().path.string().starts_with("buffer/"));
    EXPECT_TRUE(listing->files.back().path.string().starts_with("kept/"));
    std::vector<std::string> dirs;
    for (const auto& d : listing->dirs) dirs.push_back(d.string());
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ(dirs, (std::vector<std::string>{"buffer", "buffer/run1", "buffer/run2", "kept", "kept/k1"}));
    EXPECT_EQ(listing->dirs.front(), fs::path("buffer"));  // each folder as soon as its own listing is done

    int with_identity = 0;
    // An optional with a value adds 1. Both names of the hard-linked a.mp4 carry an identity;
    // b.mp4 has a single name and carries none.
    for (const auto& f : listing->files) with_identity += f.identity.has_value();
    EXPECT_EQ(with_identity, 2);
    // With true, the shared file counts once: 10 + 5 = 15. With false, each name counts: 10 + 5 +
    // 10 = 25.
    EXPECT_EQ(folders::total_size_distinct(listing->files, true), 15u);
    EXPECT_EQ(folders::total_size_distinct(listing->files, false), 25u);
}

TEST(FoldersTree, MissingSubfoldersGiveShorterListings) {
    testing::TempDir rec;
    // Neither buffer nor kept exists here. That is an empty result, not an error, unlike a buffer
    // that exists but can't be read.
    auto empty = folders::walk_files(rec.path());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->files.empty());
    EXPECT_TRUE(empty->dirs.empty());
    EXPECT_EQ(folders::total_size_distinct(empty->files, true), 0u);

    fs::create_directories(rec / "buffer/run");
    testing::write_text(rec / "buffer/run/x.mp4", "xyz");
    auto only_buffer = folders::walk_files(rec.path());
    ASSERT_TRUE(only_buffer);
    EXPECT_EQ(paths_of(*only_buffer), std::vector<std::string>{"buffer/run/x.mp4"});
}

TEST(FoldersTree, ABufferThatCantBeListedFailsTheWalk) {
    testing::TempDir rec;
    testing::open_to_others(rec.path());
    fs::create_directories(rec / "buffer");
    // Just the owner may open buffer, while the folder above it is open to others, so the walk
    // gets as far as buffer and fails there. The error names the recordings folder, not the
    // subfolder.
    fs::permissions(rec / "buffer", fs::perms::owner_all);
    EXPECT_TRUE(testing::as_nobody([&] {
        auto listing = folders::list_recordings(rec.path());
        return !listing && error_text(listing.error()) == "Can't read the recordings in " + rec.path().string() +
                                                              ": Permission denied (os error 13)";
    }));
}

// Stands in for the system's rename and for the sleep between attempts, and notes the calls to
// both. The hooks point back at this object, so it must stay in place until the call that uses
// them has returned.
struct FakeRename {
    int busy_times;  // fail with EBUSY this many times, then succeed
    int err = EBUSY;
    int calls = 0;
    std::vector<std::chrono::milliseconds> sleeps;

    folders::RenameHooks hooks() {
        return {[this](const char*, const char*) {
                    // The count is compared before it goes up: with busy_times at 4, calls 0 to 3
                    // fail and the fifth succeeds. errno has to be set, since the caller decides
                    // by it whether to try again.
                    if (calls++ < busy_times) {
                        errno = err;
                        return -1;
                    }
                    return 0;
                },
                [this](std::chrono::milliseconds d) { sleeps.push_back(d); }};
    }
};

TEST(FoldersTree, RenameWaitsForABusyFileUpToTenAttempts) {
    FakeRename soon{4};
    EXPECT_TRUE(folders::rename_retrying("/a", "/b", soon.hooks()));
    EXPECT_EQ(soon.calls, 5);
    EXPECT_EQ(soon.sleeps, std::vector<std::chrono::milliseconds>(4, 200ms));

    FakeRename never{100};
    auto failed = folders::rename_retrying("/a", "/b", never.hooks());
    ASSERT_FALSE(failed);
    EXPECT_EQ(error_text(failed.error()), "Device or resource busy (os error 16)");
    // The tenth failure is returned right away, with no wait after it, which leaves nine waits for
    // ten attempts.
    EXPECT_EQ(never.calls, 10);
    EXPECT_EQ(never.sleeps.size(), 9u);

    // A missing file won't appear by waiting, so an error other than busy ends the attempts after
    // the first call.
    FakeRename other{100, ENOENT};
    EXPECT_FALSE(folders::rename_retrying("/a", "/b", other.hooks()));
    EXPECT_EQ(other.calls, 1);
    EXPECT_TRUE(other.sleeps.empty());
}

TEST(FoldersTree, RenameReplacesTheDestination) {
    testing::TempDir dir;
    testing::write_text(dir / "a", "new");
    testing::write_text(dir / "b", "old");
    EXPECT_TRUE(folders::rename_retrying(dir / "a", dir / "b"));
    EXPECT_EQ(testing::read_text(dir / "b"), "new");
}

TEST(FoldersTree, MoveFolderRenamesIntoAMissingOrEmptyDestination) {
    testing::TempDir dir;
    // A source that doesn't exist counts as moved, so a move can be repeated after it has gone
    // through.
    EXPECT_TRUE(folders::move_folder_merging(dir / "missing", dir / "d"));

    fs::create_directories(dir / "s/run");
    testing::write_text(dir / "s/run/x", "1");
    // An empty destination may already exist: the contents still arrive and the source is gone
    // afterwards.
    fs::create_directories(dir / "d");
    ASSERT_TRUE(folders::move_folder_merging(dir / "s", dir / "d"));
    EXPECT_FALSE(fs::exists(dir / "s"));
    EXPECT_EQ(testing::read_text(dir / "d/run/x"), "1");
}

TEST(FoldersTree, MoveFolderMergesAndStopsAtANameOnBothSides) {
    testing::TempDir dir;
    fs::create_directories(dir / "s/a");
    fs::create_directories(dir / "s/b");
    fs::create_directories(dir / "d/c");
    // The destination already holds c, so a single rename of the whole folder can't work. The
    // entries go over one by one and the emptied source is removed.
    ASSERT_TRUE(folders::move_folder_merging(dir / "s", dir / "d"));
    EXPECT_FALSE(fs::exists(dir / "s"));
    EXPECT_TRUE(fs::exists(dir / "d/a") && fs::exists(dir / "d/b") && fs::exists(dir / "d/c"));

    fs::create_directories(dir / "s2/run");
    testing::write_text(dir / "s2/run/new", "n");
    testing::write_text(dir / "d/run", "existing");
    // The name run is a folder on one side and a file on the other. The merge stops instead of
    // overwriting, and both sides keep what they had.
    auto clash = folders::move_folder_merging(dir / "s2", dir / "d");
    ASSERT_FALSE(clash);
    EXPECT_EQ(error_text(clash.error()), "run is in both");
    EXPECT_EQ(testing::read_text(dir / "d/run"), "existing");
    EXPECT_TRUE(fs::exists(dir / "s2/run/new"));
}

TEST(FoldersTree, RemoveTreeGivesTrueWhenTheFolderIsGone) {
    testing::TempDir dir;
    fs::create_directories(dir / "t/a/b");
    testing::write_text(dir / "t/a/b/f", "x");
    auto lines = testing::logged_lines([&] {
        // A folder that isn't there is already in the wanted state, so the answer is true and
        // nothing is logged.
        EXPECT_TRUE(folders::remove_tree_logged(dir / "missing"));
        EXPECT_TRUE(folders::remove_tree_logged(dir / "t"));
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(folders::remove_tree_logged(dir / "t"));
    EXPECT_FALSE(fs::exists(dir / "t"));
}

TEST(FoldersTree, RemoveTreeLogsAFailure) {
    testing::TempDir dir;
    testing::open_to_others(dir.path());
    fs::create_directories(dir / "t/a");
    testing::write_text(dir / "t/a/f", "x");
    testing::open_to_others(dir / "t");
    testing::open_to_others(dir / "t/a");
    auto lines =
        testing::logged_lines([&] { testing::as_nobody([&] { return !folders::remove_tree_logged(dir / "t"); }); });
    // There is one line for the whole tree, and it names the folder the caller asked for, not the
    // entry inside that couldn't be deleted.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Couldn't delete " + (dir / "t").string() + ": Permission denied (os error 13)");
    EXPECT_TRUE(fs::exists(dir / "t/a/f"));
}

TEST(FoldersTree, DescribeWriteFailure) {
    // No error gives no text, so a caller can pass on its result without testing it first.
    EXPECT_FALSE(folders::describe_write_failure(std::nullopt, "/x"));
    EXPECT_EQ(folders::describe_write_failure(Error::from_errno(ENOSPC), "/x/y"),
              "Can't write /x/y: No space left on device (os error 28)");
}

}  // namespace
}  // namespace tickreel
