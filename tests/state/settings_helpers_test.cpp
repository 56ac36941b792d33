/*
 * Checks the small helpers the settings code leans on: decoding text files, sizing files, reading
 * the clock, and a cell that holds a folder path. Decoding is tested on bytes in memory first,
 * then through real files in a temporary folder, where the kind of failure matters as well.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "state/folders/folder_cell.h"
#include "state/core/helpers.h"
#include "support/test_support.h"

namespace tickreel::state {
namespace {

using tickreel::testing::TempDir;
using tickreel::testing::write_text;

// No text means the bytes must be refused; an empty text is a successful decoding.
struct DecodeCase {
    std::string bytes;
    std::optional<std::string> text;
};

// Bytes that contain NUL are given with their length, as a plain literal would end at the first
// one. Some literals are split because an "a" or "b" right after \xFE would be read as another hex
// digit. In the surrogate row, D83D and DE00 join to U+1F600, which is F0 9F 98 80 in UTF-8.
TEST(ReadTextFile, DecodesUtf8AndUtf16WithTheirMarks) {
    const DecodeCase cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\xEF\xBB\xBF{}", "{}"},
        {"\xEF\xBB", std::nullopt},  // too short for a mark, and not UTF-8
        {std::string("\xFF\xFE"
                     "a\0\xE9\0",
                     6),
         "a\xC3\xA9"},
        {std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00", 8), "a\xF0\x9F\x98\x80"},  // a surrogate pair
        {std::string("\xFF\xFE"
                     "a\0b",
                     5),
         std::nullopt},  // odd byte count
        {std::string("\xFF\xFE\x3D\xD8"
                     "a\0",
                     6),
         std::nullopt},                                      // unpaired high surrogate
        {std::string("\xFE\xFF\xDE\x00", 4), std::nullopt},  // lone low surrogate
        {"\xFF", std::nullopt},
        {"\xFE", std::nullopt},
        {"\xED\xA0\x80", std::nullopt},  // a surrogate written as UTF-8
        {"\xC0\xAF", std::nullopt},      // overlong
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text) << c.bytes;
}

TEST(ReadTextFile, FailuresKeepTheirKind) {
    TempDir dir;
    const auto missing = read_text_file(dir / "none.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, TextFileError::Kind::not_found);

    // Three bytes: the little-endian mark and half of a two-byte unit.
    write_text(dir / "bad.json", std::string("\xFF\xFE"
                                             "a",
                                             3));
    const auto bad = read_text_file(dir / "bad.json");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, TextFileError::Kind::invalid_data);
    EXPECT_EQ(bad.error().message, "it isn't UTF-8 or UTF-16 text; save it as UTF-8");

    // A folder exists, so it isn't not_found, and no bytes were decoded, so it isn't invalid_data
    // either.
    const auto folder = read_text_file(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind, TextFileError::Kind::other);

    write_text(dir / "ok.json", "\xEF\xBB\xBFhello");
    EXPECT_EQ(read_text_file(dir / "ok.json").value_or(""), "hello");
}

TEST(RegularFileSize, OnlyRegularFilesHaveASize) {
    TempDir dir;
    write_text(dir / "f", "12345");
    EXPECT_EQ(regular_file_size(dir / "f"), std::optional<std::uint64_t>(5));
    EXPECT_FALSE(regular_file_size(dir.path()).has_value());
    EXPECT_FALSE(regular_file_size(dir / "missing").has_value());
    // Links are followed, so the size is that of the file behind the link; a link to nothing has
    // none.
    std::filesystem::create_symlink(dir / "f", dir / "link");
    EXPECT_EQ(regular_file_size(dir / "link"), std::optional<std::uint64_t>(5));
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_FALSE(regular_file_size(dir / "dangling").has_value());
}

// Brackets the reading between two others; equality is allowed because all three can fall in the
// same millisecond.
TEST(NowMs, IsTheSystemClockInMilliseconds) {
    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto now = now_ms();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(FolderCell, ReadersKeepTheOldPathAfterAReplacement) {
    folders::FolderCell cell("/mnt/old");
    // Held by reference, not copied: the checks below pass only if the cell keeps replaced paths
    // alive and in place. The second replacement would catch a cell that keeps just the latest old
    // one.
    const std::filesystem::path& held = folders::read_folder(cell);
    folders::replace_folder(cell, "/mnt/new");
    EXPECT_EQ(held, "/mnt/old");
    EXPECT_EQ(folders::read_folder(cell), "/mnt/new");
    folders::replace_folder(cell, "/mnt/third");
    EXPECT_EQ(held, "/mnt/old");
    EXPECT_EQ(folders::read_folder(cell), "/mnt/third");
}

}  // namespace
}  // namespace tickreel::state
