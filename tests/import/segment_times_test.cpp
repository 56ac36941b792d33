// The share's segment times read from their own boxes: taken when every segment agrees with the playlist,
// the playlist's kept (with the log line naming the first that doesn't) otherwise. The boxes are made here,
// as small as the reading needs: a picture track in thousandths and a sound track at 48 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "buffer/segment.h"
#include "capture/fmp4.h"
#include "import/prepare.h"
#include "support/test_support.h"

namespace tickreel::import {
namespace {

using fmp4::make_box;
using testing::TempDir;

constexpr std::uint32_t kPicture = 1;
constexpr std::uint32_t kSound = 2;
constexpr std::uint32_t kPictureScale = 1000;
constexpr std::uint32_t kSoundScale = 48000;

std::string u32(std::uint32_t v) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
    return out;
}

std::string u64(std::uint64_t v) {
    return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v));
}

std::string trak(std::uint32_t id, const char* handler, std::uint32_t timescale) {
    const std::string tkhd = make_box("tkhd", u32(0) + u32(0) + u32(0) + u32(id));
    const std::string mdhd = make_box("mdhd", u32(0) + u32(0) + u32(0) + u32(timescale));
    const std::string hdlr = make_box("hdlr", u32(0) + u32(0) + handler);
    return make_box("trak", tkhd + make_box("mdia", mdhd + hdlr));
}

std::string init_segment() {
    return make_box("ftyp", "iso6") +
           make_box("moov", trak(kPicture, "vide", kPictureScale) + trak(kSound, "soun", kSoundScale));
}

// One traf: the track and its base media decode time, in 64 bits with version 1.
std::string traf(std::uint32_t track, std::uint64_t decode, bool wide = false) {
    const std::string tfdt = wide ? make_box("tfdt", u32(1u << 24) + u64(decode))
                                  : make_box("tfdt", u32(0) + u32(static_cast<std::uint32_t>(decode)));
    return make_box("traf", make_box("tfhd", u32(0) + u32(track)) + tfdt);
}

struct Times {
    double sound;
    double picture;
    bool wide = false;
};

std::string media_segment(const Times& t) {
    const auto sound = static_cast<std::uint64_t>(std::llround(t.sound * kSoundScale));
    const auto picture = static_cast<std::uint64_t>(std::llround(t.picture * kPictureScale));
    return make_box("styp", "msdh") +
           make_box("moof", make_box("mfhd", u32(0) + u32(1)) + traf(kSound, sound, t.wide) +
                                traf(kPicture, picture, t.wide) + traf(kPicture, picture + 500)) +
           make_box("mdat", "....");
}

// Three playlist segments of 2 s each, made with the given boxes; their playlist times are 1,000 ms apart so
// that taken box times show.
std::vector<buffer::Segment> write_run(const TempDir& dir, const std::vector<std::optional<Times>>& boxes) {
    testing::write_text(dir / "r_init.mp4", init_segment());
    std::vector<buffer::Segment> segments;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const std::string file = "r_" + std::to_string(i) + ".m4s";
        testing::write_text(dir / file, boxes[i] ? media_segment(*boxes[i]) : make_box("mdat", "no moof here"));
        segments.push_back({"r", file, static_cast<std::int64_t>(i) * 1000, 2.0, std::nullopt, 100});
    }
    return segments;
}

TEST(SegmentStartTimes, AgreeingBoxesGiveTheStartsAndLengths) {
    TempDir dir;
    // The last segment's picture lies 5 s from the playlist's 4 s: still within what is taken.
    const auto playlist = write_run(dir, {Times{0.0, 0.05}, Times{2.0, 2.05, true}, Times{8.9, 9.0}});
    const auto got = segment_start_times(dir.path(), "r", playlist);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].pdt, 0);
    EXPECT_EQ(got[1].pdt, 2000);
    EXPECT_EQ(got[2].pdt, 8900);
    EXPECT_DOUBLE_EQ(got[0].dur, 2.0);
    EXPECT_NEAR(got[1].dur, 6.9, 1e-9);
    // The last one runs from its start to its picture's start plus its playlist length.
    EXPECT_NEAR(got[2].dur, 9.0 + 2.0 - 8.9, 1e-9);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].file, playlist[i].file);
        EXPECT_EQ(got[i].bytes, playlist[i].bytes);
    }
}

TEST(SegmentStartTimes, TheFirstSegmentThatDisagreesKeepsThePlaylistsTimesWithItsLogLine) {
    const struct {
        const char* name;
        std::vector<std::optional<Times>> boxes;
        const char* said;  // none: kept without a line
    } cases[] = {
        {"a start no later than the one before",
         {Times{0.0, 0.05}, Times{0.0, 2.05}, Times{4.0, 4.05}},
         "segment 1 starts at 0.000 s, its picture at 2.050 s"},
        {"a picture more than 5 s from the playlist",
         {Times{0.0, 0.05}, Times{2.0, 2.05}, Times{9.0, 9.01}},
         "segment 2 starts at 9.000 s, its picture at 9.010 s"},
        {"a segment without a moof", {Times{0.0, 0.05}, std::nullopt, Times{4.0, 4.05}}, nullptr},
    };
    (void)testing::process_log();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto playlist = write_run(dir, c.boxes);
        const std::string line = std::string("Kept FFmpeg's times for the share's segments: ") + (c.said ? c.said : "");
        const auto said_before = testing::log_lines_containing(line).size();
        EXPECT_EQ(segment_start_times(dir.path(), "r", playlist), playlist);
        EXPECT_EQ(testing::log_lines_containing(line).size(), said_before + (c.said ? 1 : 0));
    }
}

TEST(SegmentStartTimes, WithoutItsInitSegmentThePlaylistIsKept) {
    TempDir dir;
    const auto playlist = write_run(dir, {Times{0.0, 0.05}, Times{2.0, 2.05}});
    std::filesystem::remove(dir / "r_init.mp4");
    EXPECT_EQ(segment_start_times(dir.path(), "r", playlist), playlist);
}

}  // namespace
}  // namespace tickreel::import
