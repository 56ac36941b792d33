/*
 * Checks what file_details reports for a file, a folder and a missing path, and that open_regular
 * turns down a fifo and a folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/file_details.h"
#include "state/core/helpers.h"
#include "support/test_support.h"

namespace tickreel::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileDetails, KindLengthAndTimes) {
    testing::TempDir dir;
    // A second of slack, since file times can come from a coarser clock and lie slightly before
    // now_ms.
    const auto before = state::now_ms() - 1'000;
    testing::write_text(dir / "a.log", "12345");
    const auto file = file_details(dir / "a.log");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->regular);
    EXPECT_FALSE(file->folder);
    EXPECT_EQ(file->size, 5u);
    EXPECT_GE(file->modified_ms, before);
    // Some file systems record no birth time; the fallback then lets this line pass.
    EXPECT_GE(file->born_ms.value_or(before), before);
    const auto folder = file_details(dir.path());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->folder);
    EXPECT_FALSE(file_details(dir / "missing"));
}

TEST(FileDetails, OnlyRegularFilesAreOpenedAndAFifoDoesntBlock) {
    testing::TempDir dir;
    testing::write_text(dir / "a.log", "one\ntwo\n");
    auto fd = open_regular(dir / "a.log");
    ASSERT_TRUE(fd);
    std::string bytes(16, '\0');
    // Only 4 bytes are left from offset 4, so the returned count tells how much of the 16-byte
    // buffer is filled.
    const auto got = read_at(fd->get(), 4, bytes);
    ASSERT_TRUE(got);
    EXPECT_EQ(bytes.substr(0, *got), "two\n");
    ASSERT_EQ(::mkfifo((dir / "x.log").c_str(), 0600), 0);
    // A plain blocking open of a fifo for reading would wait here for a writer.
    EXPECT_FALSE(open_regular(dir / "x.log"));
    EXPECT_FALSE(open_regular(dir.path()));
}

}  // namespace
}  // namespace tickreel::platform
