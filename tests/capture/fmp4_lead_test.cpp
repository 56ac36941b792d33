/*
 * Checks move_picture_lead on segments cut by FFmpeg, which must be installed: it shortens the
 * empty edit at the start of the video's edit list and adds the same time to the video's decode
 * times in each segment, leaving the sound's alone. SetUp cuts a fresh share, gives its init file
 * round timescales and a known edit, and only then keeps the bytes of the files in `before`, which
 * the tests compare with what is on disk. A test that edits a file itself must renew its entry
 * there before it calls expect_all_unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "capture/cut_files.h"
#include "fmp4_files.h"
#include "support/media.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::fmp4 {
namespace {

namespace fs = std::filesystem;
using test::boxes_at;
using test::get_u32;
using test::read_bytes;
using test::set_u32;
using test::traf_track;

// These names follow the segment pattern that cut_share gives to FFmpeg, so the two must change
// together.
const std::vector<std::string> kSegments = {"share_seg_000000.m4s", "share_seg_000001.m4s", "share_seg_000002.m4s"};

// A share cut as the import cuts it: the picture starts 0.4 s after the sound.
bool cut_share(const fs::path& dir) {
    // -itsoffset applies to the input after it, so it delays the picture and not the sine. Mapping
    // input 1 before input 0 makes the picture the first track, with id 1, which the tests below
    // rely on. At 10 frames a second, -g 10 gives a keyframe at least every second, where a
    // segment can be cut.
    return testing::run_program({"ffmpeg",
                                 "-nostdin",
                                 "-loglevel",
                                 "error",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "sine=sample_rate=48000",
                                 "-itsoffset",
                                 "0.4",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc=size=160x120:rate=10",
                                 "-t",
                                 "3",
                                 "-map",
                                 "1",
                                 "-map",
                                 "0",
                                 "-c:v",
                                 "libx264",
                                 "-g",
                                 "10",
                                 "-c:a",
                                 "aac",
                                 "-f",
                                 "hls",
                                 "-hls_segment_type",
                                 "fmp4",
                                 "-hls_time",
                                 "1",
                                 "-hls_list_size",
                                 "0",
                                 "-hls_fmp4_init_filename",
                                 "share_init.mp4",
                                 "-hls_segment_filename",
                                 (dir / "share_seg_%06d.m4s").string(),
                                 (dir / "share.m3u8").string()}) == 0;
}

// The first match is the video's, because its trak comes first.
BoxRef video_elst(std::string_view init) { return boxes_at(init, {"moov", "trak", "edts", "elst"}).front(); }

// Movie timescale 1000, video timescale 90000 and a leading empty edit of 400.
void set_lead_values(const fs::path& init_path) {
    auto init = read_bytes(init_path);
    auto mvhd = boxes_at(init, {"moov", "mvhd"}).front();
    // In a version 0 mvhd or mdhd the timescale follows 4 bytes of version and flags and two
    // 4-byte times, hence offset 12.
    set_u32(init, mvhd.body + 12, 1000);
    auto mdhd = boxes_at(init, {"moov", "trak", "mdia", "mdhd"}).front();
    set_u32(init, mdhd.body + 12, 90000);
    auto elst = video_elst(init);
    // The offsets below hold for version 0 only: behind version, flags and entry count, the first
    // entry has its duration at 8 and its media time at 12, 32 bits each.
    ASSERT_EQ(init[elst.body], 0);
    set_u32(init, elst.body + 8, 400);
    // A media time of -1 is what makes the entry an empty edit; its 400 units at timescale 1000
    // are 0.4 s.
    set_u32(init, elst.body + 12, 0xFFFFFFFF);
    testing::write_text(init_path, init);
}

// Each traf's (track id, decode time) in a segment, in order.
std::vector<std::pair<std::uint32_t, std::uint64_t>> decode_times(std::string_view segment) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> times;
    for (const auto& traf : boxes_at(segment, {"moof", "traf"})) {
        auto tfdt = *find_box(*list_children(as_bytes(segment), traf), "tfdt");
        // Version 1 stores the decode time in 64 bits and version 0 in 32, in both behind the 4
        // bytes of version and flags.
        const bool v1 = segment[tfdt.body] == 1;
        times.emplace_back(traf_track(segment, traf),
                           v1 ? *read_u64(as_bytes(segment), tfdt.body + 4) : get_u32(segment, tfdt.body + 4));
    }
    return times;
}

class Fmp4LeadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cut_share(dir.path()));
        set_lead_values(dir / "share_init.mp4");
        for (const auto& name : all_files()) before[name] = read_bytes(dir / name);
    }

    std::vector<std::string> all_files() const {
        auto names = kSegments;
        names.push_back("share_init.mp4");
        return names;
    }
    void expect_all_unchanged(const char* why) {
        for (const auto& name : all_files()) EXPECT_EQ(read_bytes(dir / name), before[name]) << why << ": " << name;
    }
    // No value doesn't mean that the lead was moved: a lead of 0 and a decode time that would
    // overflow give none as well. Only a failed write is seen to return a sentence.
    std::optional<std::string> move(double lead, CutFiles& files = disk_cut_files()) {
        return move_picture_lead(dir.path(), "share", kSegments, lead, files);
    }

    testing::TempDir dir;
    std::map<std::string, std::string> before;
    // Taken when the fixture is constructed, so since(log_mark) leaves out the lines of earlier
    // tests.
    std::size_t log_mark = testing::TestLog::instance().mark();
};

TEST_F(Fmp4LeadTest, TheLeadMovesFromTheEmptyEditIntoTheVideoDecodeTimes) {
    EXPECT_EQ(move(0.25), std::nullopt);
    auto init = read_bytes(dir / "share_init.mp4");
    // 0.25 s is 250 units of the movie timescale, and 400 - 250 = 150.
    EXPECT_EQ(get_u32(init, video_elst(init).body + 8), 150u);
    for (const auto& name : kSegments) {
        auto old_times = decode_times(before[name]);
        auto new_times = decode_times(read_bytes(dir / name));
        ASSERT_EQ(new_times.size(), old_times.size());
        for (std::size_t i = 0; i < new_times.size(); ++i) {
            const bool video = new_times[i].first == 1;
            // The same 0.25 s is 22,500 units of the video's timescale of 90,000.
            EXPECT_EQ(new_times[i].second, old_times[i].second + (video ? 22'500 : 0)) << name;
        }
    }
    EXPECT_NE(testing::TestLog::instance().since(log_mark).find(
                  "Moved the picture's lead over its sound (0.250 s) into the share's segments"),
              std::string::npos);
}

TEST_F(Fmp4LeadTest, ALeadLongerThanTheEmptyEditMovesOnlyTheEdit) {
    EXPECT_EQ(move(2.0), std::nullopt);
    auto init = read_bytes(dir / "share_init.mp4");
    EXPECT_EQ(get_u32(init, video_elst(init).body + 8), 0u);
    auto seg = read_bytes(dir / kSegments[0]);
    // The edit holds just 0.4 s, so that is all that can move: 0.4 × 90,000 = 36,000, not the
    // 180,000 of the full 2 s. Entry 0 is the video's, whose traf comes first.
    EXPECT_EQ(decode_times(seg)[0].second, decode_times(before[kSegments[0]])[0].second + 36'000);
}

TEST_F(Fmp4LeadTest, NoLeadOrNoEmptyEditChangesNothing) {
    // NaN needs its own case because it compares false with everything, so a plain `lead <= 0`
    // would let it through.
    for (double lead : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(move(lead), std::nullopt);
        expect_all_unchanged("lead");
    }
    auto init = read_bytes(dir / "share_init.mp4");
    // With media time 0 the entry is an ordinary edit, although its duration is still 400.
    set_u32(init, video_elst(init).body + 12, 0);
    testing::write_text(dir / "share_init.mp4", init);
    before["share_init.mp4"] = init;
    EXPECT_EQ(move(0.25), std::nullopt);
    expect_all_unchanged("no empty edit");
    EXPECT_EQ(testing::TestLog::instance().since(log_mark), "");
}

TEST_F(Fmp4LeadTest, ADecodeTimeThatWouldOverflowNamesItsSegmentAndChangesNothing) {
    auto seg = read_bytes(dir / kSegments[1]);
    auto tfdt = *find_box(*list_children(as_bytes(seg), boxes_at(seg, {"moof", "traf"}).front()), "tfdt");
    // Version 0 limits the decode time to 32 bits, and 0xFFFFFFF0 + 22,500 doesn't fit. Using the
    // middle segment also shows that the init file and the first segment aren't written before a
    // later segment turns out not to fit.
    seg[tfdt.body] = 0;
    set_u32(seg, tfdt.body + 4, 0xFFFF'FFF0u);
    testing::write_text(dir / kSegments[1], seg);
    before[kSegments[1]] = seg;
    EXPECT_EQ(move(0.25), std::nullopt);
    expect_all_unchanged("overflow");
    EXPECT_NE(
        testing::TestLog::instance().since(log_mark).find(
            "Couldn't move the picture's lead into share_seg_000001.m4s: left as it is (its picture plays early)"),
        std::string::npos);
}

// Reading and logging go to the real disk, so the move gets as far as its first change. Both ways
// of changing a file fail, so the test doesn't depend on which is used first.
class FailingWrites final : public CutFiles {
public:
    Result<std::string> read(const fs::path& path) override { return disk_cut_files().read(path); }
    Status patch(const fs::path&, std::span<const Patch>) override { return fail("No space left on device"); }
    Status write(const fs::path&, std::string_view) override { return fail("No space left on device"); }
    void log(std::string_view line) override { disk_cut_files().log(line); }
};

TEST_F(Fmp4LeadTest, AWriteFailureIsReturned) {
    FailingWrites files;
    EXPECT_EQ(move(0.25, files), "Couldn't cut the video into segments: No space left on device");
}

}  // namespace
}  // namespace tickreel::fmp4
