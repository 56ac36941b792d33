/*
 * Checks how a downloaded ZIP is compared with its expected SHA-256 and then unpacked into a
 * target directory. The archives are built in memory, written to a temporary directory and mostly
 * passed in with their own digest, so that the steps behind the digest check are reached; the
 * tests of the digest itself call verify_and_unpack directly. Results are judged by the returned
 * path or the exact error sentence, and by which files are left in the target directory.
 */
#include "capture/ffmpeg_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "capture/ffmpeg_setup_support.h"
#include "support/test_support.h"

namespace tickreel::ffmpeg_setup {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::ZipItem;
using zip::read_u16_le;
using zip::read_u32_le;
using zip::ZipEntry;

// 27 bytes of script and 20,000 equal ones, so the packed size is far below the unpacked one and
// the two size fields can't be mixed up unnoticed.
const std::string kProgramBytes = "#!/bin/sh\necho fake ffmpeg\n" + std::string(20000, 'x');

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)testing::TestLog::instance();
        // Must exist even when unpacking fails, since files() iterates over it and would throw on
        // a missing directory.
        fs::create_directories(target());
    }
    // Lies beside the target directory, not in it, so files() doesn't list the archive itself.
    fs::path archive() const { return dir / "download.zip.part"; }
    fs::path target() const { return dir / "ffmpeg"; }

    // Writes the archive and unpacks it with its own digest.
    Result<fs::path> unpack(const std::string& bytes) {
        testing::write_text(archive(), bytes);
        auto digest = sha256_file(archive());
        EXPECT_TRUE(digest);
        return verify_and_unpack(archive(), target(), *digest);
    }
    // An unexpected success is recorded as a failure and gives an empty string, since there is no
    // error to read the message from.
    std::string unpack_error(const std::string& bytes) {
        auto done = unpack(bytes);
        EXPECT_FALSE(done);
        return done ? std::string() : done.error().message;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(target())) names.push_back(e.path().filename().string());
        // A directory iterator has no fixed order. The sort is bytewise, so upper-case names come
        // before "ffmpeg".
        std::ranges::sort(names);
        return names;
    }

    testing::TempDir dir;
};

TEST(ZipNumbers, LittleEndianReads) {
    const std::string bytes("\x01\x02\x03\x04\xff", 5);
    EXPECT_EQ(read_u16_le(bytes, 0), 0x0201);
    EXPECT_EQ(read_u32_le(bytes, 0), 0x04030201u);
    // Reads 02 03 04 ff, ending exactly on the last byte; the last one becomes the top byte.
    EXPECT_EQ(read_u32_le(bytes, 1), 0xff040302u);
}

// The result is the name to write, not just a yes. Folders are dropped at either kind of slash and
// FFMPEG becomes lower-case, while a licence or read-me keeps its spelling. A name that only
// begins like a wanted one, such as "ffmpeg.exe" or "readme (copy).txt", is refused.
TEST(ZipNames, OnlyFfmpegAndItsLicenceAndReadMeAreWanted) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"ffmpeg", "ffmpeg"},
        {"bin/ffmpeg", "ffmpeg"},
        {"ffmpeg-7.1\\bin\\FFMPEG", "ffmpeg"},
        {"LICENSE.txt", "LICENSE.txt"},
        {"doc/README.txt", "README.txt"},
        {"Readme.md", "Readme.md"},
        {"doc/readme (copy).txt", std::nullopt},
        {"bin/ffprobe", std::nullopt},
        {"bin/ffmpeg.exe", std::nullopt},
        {"presets/libx264.ffpreset", std::nullopt},
        {"doc/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(is_wanted_zip_entry(name), want) << name;
}

TEST_F(ZipTest, ExtractsFfmpegLastWithItsLicenceAndReadMeBesideIt) {
    const std::vector<ZipItem> items = {
        {.name = "ffmpeg-7/bin/ffmpeg", .data = kProgramBytes},
        {.name = "ffmpeg-7/LICENSE.txt", .data = "GPL", .deflate = false},
        {.name = "ffmpeg-7/README.txt", .data = "read me"},
        {.name = "ffmpeg-7/bin/ffprobe", .data = "probe"},
        {.name = "ffmpeg-7/doc/index.html", .data = "<html>"},
    };
    auto done = unpack(make_zip(items));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(*done, target() / "ffmpeg");
    EXPECT_EQ(files(), (std::vector<std::string>{"LICENSE.txt", "README.txt", "ffmpeg"}));
    EXPECT_EQ(testing::read_text(target() / "ffmpeg"), kProgramBytes);
    EXPECT_EQ(testing::read_text(target() / "LICENSE.txt"), "GPL");
    EXPECT_EQ(fs::status(target() / "ffmpeg").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(target() / "README.txt").permissions() & fs::perms::all, fs::perms(0644));

    std::vector<ZipEntry> entries;
    // The finished directory can't show the order of extraction, so wanted_entries is asked
    // directly. Here ffmpeg stands first in the archive but comes last in the list.
    for (const auto& item : items) entries.push_back({.name = item.name});
    auto wanted = wanted_entries(entries);
    ASSERT_EQ(wanted.size(), 3u);
    EXPECT_EQ(wanted[0].target_name, "LICENSE.txt");
    EXPECT_EQ(wanted[1].target_name, "README.txt");
    EXPECT_EQ(wanted[2].target_name, "ffmpeg");
}

TEST_F(ZipTest, TheLaterOfTwoFfmpegEntriesWins) {
    // Both names reduce to the same target, "ffmpeg", so only one of the two can remain.
    ASSERT_TRUE(unpack(make_zip({{.name = "a/ffmpeg", .data = "first"}, {.name = "b/ffmpeg", .data = "second"}})));
    EXPECT_EQ(testing::read_text(target() / "ffmpeg"), "second");
}

TEST_F(ZipTest, AnotherDigestRefusesTheArchiveAndLogsBoth) {
    testing::write_text(archive(), make_zip({{.name = "ffmpeg", .data = kProgramBytes}}));
    auto actual = sha256_file(archive());
    ASSERT_TRUE(actual);
    std::string expected = *actual;
    // Swaps one digit for another that is sure to differ, which keeps the digest well-formed: the
    // refusal can then come only from the mismatch.
    expected[10] = expected[10] == '0' ? '1' : '0';
    auto done = verify_and_unpack(archive(), target(), expected);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message,
              "The downloaded FFmpeg isn't the expected file (its checksum doesn't match), so it wasn't used. Try "
              "again later.");
    EXPECT_EQ(testing::log_lines("The FFmpeg download's SHA-256 is " + *actual + ", not " + expected).size(), 1u);
    EXPECT_TRUE(files().empty());
}

TEST_F(ZipTest, TheExpectedDigestMayBeUpperCaseWithBlanksAround) {
    testing::write_text(archive(), make_zip({{.name = "ffmpeg", .data = "x"}}));
    auto actual = sha256_file(archive());
    ASSERT_TRUE(actual);
    std::string expected = *actual;
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(verify_and_unpack(archive(), target(), " " + expected + "\n"));
}

TEST_F(ZipTest, AnUnreadableDownloadIsSaidSo) {
    auto done = verify_and_unpack(dir / "missing.zip", target(), std::string(64, 'a'));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "Can't read the download: No such file or directory (os error 2)");
}

TEST_F(ZipTest, AnEndRecordBehindTheLongestCommentIsFound) {
    // 65,535 is the most the 16-bit length field can hold. The end record then starts 22 + 65,535
    // = 65,557 bytes before the end of the file, and a search through a shorter tail would miss
    // it.
    EXPECT_TRUE(unpack(make_zip({{.name = "ffmpeg", .data = "x"}}, std::string(65'535, 'c'))));
}

TEST_F(ZipTest, BrokenArchivesGiveTheirSentences) {
    const std::string good = make_zip({{.name = "ffmpeg", .data = "x"}});
    // In the ZIP format a count of 0xFFFF says that the real one is in a ZIP64 record.
    std::string zip64 = make_zip({{.name = "ffmpeg", .data = "x"}}, "", 0xFFFF);
    std::string damaged = good;
    // Counted from the end: 22 bytes of end record, 46 of fixed directory record and 6 for the
    // name "ffmpeg".
    damaged[damaged.size() - 22 - 46 - 6] = 'X';  // the directory entry's signature
    std::string too_large = good;
    // The directory's size is at offset 12 of the end record. The bytes read as 0xfffffff0, and
    // adding the directory's offset to that in 32 bits would wrap round to a small number that
    // seems to fit.
    too_large.replace(too_large.size() - 22 + 12, 4, "\xf0\xff\xff\xff");  // a directory of almost 4 GiB
    // The first two cases reach the same sentence differently: 21 bytes are one fewer than the
    // smallest end record, while 500 are enough but hold no signature.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(21, 'P'), "Couldn't unpack FFmpeg: it isn't a ZIP file"},
        {std::string(500, 'P'), "Couldn't unpack FFmpeg: it isn't a ZIP file"},
        {zip64, "Couldn't unpack FFmpeg: ZIP64 archives aren't supported"},
        {make_zip({{.name = "ffmpeg", .data = "x"}}, "", 2), "Couldn't unpack FFmpeg: its directory is cut short"},
        {damaged, "Couldn't unpack FFmpeg: its directory is damaged"},
        {too_large, "Couldn't unpack FFmpeg: its directory is cut short"},
        {make_zip({{.name = "LICENSE", .data = "x"}}), "Couldn't unpack FFmpeg: the download has no ffmpeg in it"},
    };
    for (const auto& [bytes, sentence] : cases) EXPECT_EQ(unpack_error(bytes), sentence);
    EXPECT_TRUE(files().empty());
}

TEST_F(ZipTest, EntriesThatCantBeReadAreRefusedAndLeaveNoTemporaryFile) {
    // The data itself is intact in each case and only the header fields are wrong. The false CRC
    // is tried on both a deflated and a stored entry, and flag bit 0 is the one that marks an
    // entry as encrypted.
    const std::vector<std::pair<ZipItem, std::string>> cases = {
        {{.name = "bin/ffmpeg", .data = "x", .method = 12},
         "Couldn't unpack FFmpeg: bin/ffmpeg uses compression method 12, which isn't supported"},
        {{.name = "bin/ffmpeg", .data = kProgramBytes, .crc = 1234}, "Couldn't unpack FFmpeg: bin/ffmpeg is damaged"},
        {{.name = "bin/ffmpeg", .data = kProgramBytes, .deflate = false, .crc = 1234},
         "Couldn't unpack FFmpeg: bin/ffmpeg is damaged"},
        {{.name = "bin/ffmpeg", .data = "x", .flags = 1}, "Couldn't unpack FFmpeg: bin/ffmpeg is encrypted"},
    };
    for (const auto& [item, sentence] : cases) {
        EXPECT_EQ(unpack_error(make_zip({item})), sentence);
        // Lists whatever is in the directory, so a partial file under another name would show up
        // too.
        EXPECT_TRUE(files().empty()) << sentence;
    }
}

TEST_F(ZipTest, AFailureKeepsTheFilesExtractedBeforeIt) {
    auto sentence =
        unpack_error(make_zip({{.name = "LICENSE", .data = "GPL"}, {.name = "ffmpeg", .data = "x", .crc = 7}}));
    EXPECT_EQ(sentence, "Couldn't unpack FFmpeg: ffmpeg is damaged");
    // The licence is extracted before ffmpeg and isn't rolled back, but nothing is left of the
    // entry that failed.
    EXPECT_EQ(files(), (std::vector<std::string>{"LICENSE"}));
}

}  // namespace
}  // namespace tickreel::ffmpeg_setup
