#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/dirwatch.h"
#include "support/test_support.h"

namespace tickreel::platform {
namespace {

using namespace std::chrono_literals;

// Collects reports until `want` is among the paths or a few seconds passed.
bool reported(DirWatcher& watcher, const std::filesystem::path& want, int tries = 30) {
    for (int i = 0; i < tries; ++i) {
        auto report = watcher.wait(100ms);
        if (!report) continue;
        if (std::find(report->paths.begin(), report->paths.end(), want) != report->paths.end()) return true;
    }
    return false;
}

TEST(DirWatcher, ReportsFilesInFoldersBelowTheRootIncludingNewFolders) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "a");
    auto watcher = DirWatcher::create();
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch_tree(dir.path()));
    EXPECT_FALSE((*watcher)->wait(20ms));

    testing::write_text(dir / "a" / "combat_log-1.txt", "x");
    EXPECT_TRUE(reported(**watcher, dir / "a" / "combat_log-1.txt"));

    // A folder made after watching began, with a file written at once: the file is still reported.
    std::filesystem::create_directories(dir / "b" / "c");
    testing::write_text(dir / "b" / "c" / "combat_log-2.txt", "y");
    EXPECT_TRUE(reported(**watcher, dir / "b" / "c" / "combat_log-2.txt"));

    // Unwatching one tree leaves the other watched.
    (*watcher)->unwatch_tree(dir / "b");
    testing::write_text(dir / "b" / "c" / "combat_log-3.txt", "y");
    testing::write_text(dir / "a" / "combat_log-4.txt", "x");
    auto report = (*watcher)->wait(2000ms);
    ASSERT_TRUE(report);
    ASSERT_FALSE(report->paths.empty());
    for (const auto& path : report->paths) EXPECT_EQ(path, dir / "a" / "combat_log-4.txt");

    (*watcher)->unwatch_all();
    testing::write_text(dir / "a" / "later.txt", "z");
    EXPECT_FALSE(reported(**watcher, dir / "a" / "later.txt", 3));
}

}  // namespace
}  // namespace tickreel::platform
