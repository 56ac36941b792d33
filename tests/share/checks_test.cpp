// The checks of a file offered for sharing: its place, its size and length, and the over-the-limit sentences.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "share/checks.h"
#include "support/test_support.h"

namespace tickreel::share {
namespace {

namespace fs = std::filesystem;

// Big-endian, as MP4 stores its numbers: 1000 becomes the bytes 00 00 03 E8.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The size in front counts its own four bytes and the four of the type, so an empty box says 8.
std::string box(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}
// A version-0 mvhd: timescale at 12, duration at 16 after the head.
std::string mvhd(std::uint32_t timescale, std::uint32_t duration) {
    // The 12 zero bytes cover version, flags and the two dates. With the two numbers and the 80
    // bytes behind them the payload comes to 100 bytes, the full length of a version-0 header.
    return box("mvhd", std::string(12, '\0') + be32(timescale) + be32(duration) + std::string(80, '\0'));
}
std::optional<double> duration_of(const std::string& bytes) {
    return read_movie_duration({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

TEST(ShareChecks, TheSentencesRoundTheSizeUpTheLimitDownAndTheLengthToWholeSeconds) {
    // One byte over 100 MB reads as 101 MB, so the sentence can't claim that a refused file has
    // exactly the allowed size.
    EXPECT_EQ(word_too_big(104857601, 104857600),
              "This video is 101 MB; shared clips can be at most 100 MB. Save a shorter part of it (or export it "
              "smaller) and share that.");
    // 1800.2 seconds rounds up to 30:01 for the same reason, while the limit of 1800 seconds is
    // given in whole minutes.
    EXPECT_EQ(word_too_long(1800.2, 1800),
              "This video is 30:01 long; shared clips can be at most 30 minutes. Save a shorter part of it and share "
              "that.");
    // A negative length is worded as zero.
    EXPECT_EQ(word_too_long(-3, 90), word_too_long(0, 90));
}

TEST(ShareChecks, TheMovieHeaderGivesTheLength) {
    // The reader steps over the trak box to reach the header, then divides: 61500 / 1000 is 61.5
    // seconds.
    EXPECT_EQ(duration_of(box("trak", "") + mvhd(1000, 61500)), 61.5);
    // A timescale of zero can't be divided by, so there is no length; nor is there one for a
    // header too short to hold the fields.
    EXPECT_EQ(duration_of(mvhd(0, 61500)), std::nullopt);
    EXPECT_EQ(duration_of(box("mvhd", "")), std::nullopt);
    // A box can't be smaller than its own 8-byte head, so a stated size of 4 ends the reading.
    EXPECT_EQ(duration_of(be32(4) + "free"), std::nullopt);
}

TEST(ShareChecks, AFileIsMeasuredPastA64BitMdatButNotPastABrokenFirstBox) {
    testing::TempDir dir;
    // A size of 1 means that the real size follows the type as a 64-bit number. Its upper half is
    // zero here and its lower half is 21: 16 bytes of head and 5 of data.
    const std::string mdat = be32(1) + "mdat" + std::string(4, '\0') + be32(16 + 5) + "12345";
    testing::write_file(dir / "long.mp4", box("ftyp", "isom") + mdat + box("moov", mvhd(600, 1200)));
    // Reaching the moov box behind the mdat gives 1200 / 600, which is 2 seconds.
    EXPECT_EQ(read_file_duration(dir / "long.mp4"), 2.0);
    // The first box claims 4 bytes, so there is no telling where the next one starts, and the
    // valid moov behind it isn't used.
    testing::write_file(dir / "broken.mp4", be32(4) + "ftyp" + box("moov", mvhd(600, 1200)));
    EXPECT_EQ(read_file_duration(dir / "broken.mp4"), std::nullopt);
    testing::write_file(dir / "empty.mp4", "");
    EXPECT_EQ(read_file_duration(dir / "empty.mp4"), std::nullopt);
}

TEST(ShareChecks, OnlyANonEmptyMp4InsideTheClipsFolderPasses) {
    testing::TempDir dir;
    const auto clips = dir / "clips";
    // Creates a folder whose name ends in .mp4, for the case where the name passes but the entry
    // isn't a file.
    fs::create_directories(clips / "sub" / "folder.mp4");
    testing::write_file(clips / "sub" / "A.MP4", "x");
    testing::write_file(clips / "empty.mp4", "");
    testing::write_file(dir / "outside.mp4", "x");
    // An empty refusal marks the path that must pass. The cases also fix the order of the checks:
    // missing.mov is refused for its ending and not for being absent, and the path through .. is
    // judged by where it leads.
    const struct {
        fs::path path;
        std::string refusal;
    } cases[] = {
        {clips / "sub" / "A.MP4", ""},
        {clips / "missing.mov", "Only MP4 videos can be shared (a saved clip, or an MP4 export)"},
        {clips / "a.mp4x", "Only MP4 videos can be shared (a saved clip, or an MP4 export)"},
        {clips / "missing.mp4", "That file isn't there any more"},
        {dir / "outside.mp4", "Only clips and exports in the clips folder can be shared"},
        {clips / ".." / "outside.mp4", "Only clips and exports in the clips folder can be shared"},
        {clips / "empty.mp4", "That isn't a video file"},
        {clips / "sub" / "folder.mp4", "That isn't a video file"},
    };
    for (const auto& c : cases) {
        const auto checked = check_share_path(clips, c.path);
        if (c.refusal.empty()) {
            ASSERT_TRUE(checked) << c.path;
            EXPECT_EQ(checked->path, c.path);
            EXPECT_EQ(checked->size, 1u);
        } else {
            // A path that passes by mistake yields an empty string here, so it fails the
            // comparison instead of asking a success for its error.
            EXPECT_EQ(checked ? std::string() : checked.error(), c.refusal) << c.path;
        }
    }
    // The file exists, but without the clips folder there is nothing to judge its place against,
    // so that is what gets reported.
    EXPECT_EQ(check_share_path(dir / "gone", clips / "sub" / "A.MP4").error(), "The clips folder isn't there");
}

// Success means that the file is gone afterwards, whether or not this call removed it.
TEST(ShareChecks, AFileThatIsNotThereCountsAsRemoved) {
    testing::TempDir dir;
    EXPECT_TRUE(remove_file_if_there(dir / "nothing"));
    testing::write_file(dir / "there", "x");
    EXPECT_TRUE(remove_file_if_there(dir / "there"));
    EXPECT_FALSE(fs::exists(dir / "there"));
}

}  // namespace
}  // namespace tickreel::share
