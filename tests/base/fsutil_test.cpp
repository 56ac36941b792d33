#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/fsutil.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

TEST(WriteAtomic, ReplacesWholeFileAndLeavesNoTemporaries) {
    testing::TempDir dir;
    auto file = dir / "state.json";
    testing::write_text(file, "old contents that are longer");
    ASSERT_TRUE(fsutil::write_atomic(file, "new", 0600));
    EXPECT_EQ(testing::read_text(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(WriteAtomic, FailsWithTheFileNamedWhenTheFolderIsMissing) {
    testing::TempDir dir;
    auto written = fsutil::write_atomic(dir / "missing" / "x.json", "x");
    ASSERT_FALSE(written);
    EXPECT_NE(error_text(written.error()).find("Can't write "), std::string::npos);
    EXPECT_NE(error_text(written.error()).find("(os error 2)"), std::string::npos);
}

TEST(ReadFile, RefusesFilesOverTheCapAndNonRegularFiles) {
    testing::TempDir dir;
    testing::write_text(dir / "big", std::string(100, 'x'));
    EXPECT_FALSE(fsutil::read_file(dir / "big", 99));
    EXPECT_EQ(*fsutil::read_file(dir / "big", 100), std::string(100, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(fsutil::read_file(dir / "fifo"));
}

}  // namespace
}  // namespace tickreel
