/*
 * Checks keep_first_sound_track, which takes a file's path and bytes and returns the bytes to
 * serve, reduced to the video and the first sound track. The suite shares two FFmpeg-made runs,
 * "three" with three sound tracks and "one" with a single one; tests that alter an init file or a
 * segment do so on copies in `scratch`. The path matters as well as the bytes, since a segment is
 * served unchanged when there is no init.mp4 beside it. Results are compared by their boxes, byte
 * for byte, or by the frames that ffprobe decodes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "capture/fmp4_sound.h"
#include "fmp4_files.h"
#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::fmp4 {
namespace {

namespace fs = std::filesystem;
using test::boxes_at;
using test::get_u32;
using test::read_bytes;
using test::set_u32;

// ffprobe's "codec_type,frames" lines for a file.
std::vector<std::string> probe_streams(const fs::path& file) {
    auto out = file.string() + ".probe";
    // -count_frames makes ffprobe decode the streams, so the numbers stand for frames that can
    // really be read. The output goes to a file beside the probed one and is read back from there.
    testing::run_program({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_type,nb_read_frames", "-of", "csv=p=0", "-o", out, file.string()});
    std::vector<std::string> lines;
    std::string text = testing::read_text(out), line;
    for (char c : text) {
        if (c != '\n') {
            line += c;
        } else if (!line.empty()) {
            // Hands the line over and leaves `line` empty for the next one. Empty lines are
            // skipped, and text without a closing newline would be dropped.
            lines.push_back(std::exchange(line, {}));
        }
    }
    return lines;
}

std::vector<std::string> handlers_of(std::string_view init) {
    std::vector<std::string> handlers;
    for (const auto& box : boxes_at(init, {"moov", "trak"})) {
        // Dereferences the result unchecked, so it is for init files whose traks can all be read.
        handlers.push_back(read_trak(as_bytes(init), box.body, box.end)->handler);
    }
    return handlers;
}

class Fmp4SoundTest : public ::testing::Test {
protected:
    // Cutting the runs takes FFmpeg, so it is done once for the suite and not for each test.
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir;
        ASSERT_TRUE(testing::make_hls_run(dir_->path(), "three", true, 3, 3));
        ASSERT_TRUE(testing::make_hls_run(dir_->path(), "one", true, 2, 1));
    }
    static void TearDownTestSuite() { delete dir_; }

    static fs::path run(const char* name) { return dir_->path() / name; }
    static std::string served(const fs::path& path) { return keep_first_sound_track(path, read_bytes(path)); }

    // A pointer, so that the directory is made in SetUpTestSuite and deleted in TearDownTestSuite,
    // while `scratch` is new for each test.
    static testing::TempDir* dir_;
    testing::TempDir scratch;
};

testing::TempDir* Fmp4SoundTest::dir_ = nullptr;

TEST_F(Fmp4SoundTest, TheServedInitKeepsTheVideoAndTheFirstSoundTrack) {
    auto init = served(run("three") / "init.mp4");
    // Looks at the stored file first, to prove that there are further sound tracks to drop.
    EXPECT_EQ(handlers_of(read_bytes(run("three") / "init.mp4")),
              (std::vector<std::string>{"vide", "soun", "soun", "soun"}));
    EXPECT_EQ(handlers_of(init), (std::vector<std::string>{"vide", "soun"}));
    // moov/mvex has one trex per track, so those of the dropped tracks must go too. The track id
    // follows the 4 bytes of version and flags.
    auto trex = boxes_at(init, {"moov", "mvex", "trex"});
    ASSERT_EQ(trex.size(), 2u);
    EXPECT_EQ(get_u32(init, trex[0].body + 4), 1u);
    EXPECT_EQ(get_u32(init, trex[1].body + 4), 2u);
}

TEST_F(Fmp4SoundTest, AServedSegmentHasTwoTrafsNoSidxAndDecodesAsOneVideoAndOneSound) {
    const auto segment_path = run("three") / "seg_000001.m4s";
    const auto on_disk = read_bytes(segment_path);
    const auto init_on_disk = read_bytes(run("three") / "init.mp4");
    // Without a sidx on disk, its absence from the served segment would prove nothing. A sidx
    // records byte sizes, which stop being true once trafs are taken out.
    ASSERT_FALSE(boxes_at(on_disk, {"sidx"}).empty());
    auto segment = served(segment_path);
    EXPECT_EQ(boxes_at(segment, {"moof", "traf"}).size(), 2u);
    EXPECT_TRUE(boxes_at(segment, {"sidx"}).empty());

    // A segment can't be decoded alone; with its init file in front it is a complete MP4.
    testing::write_text(scratch / "disk.mp4", init_on_disk + on_disk);
    testing::write_text(scratch / "served.mp4", served(run("three") / "init.mp4") + segment);
    auto disk_streams = probe_streams(scratch / "disk.mp4");
    auto served_streams = probe_streams(scratch / "served.mp4");
    ASSERT_EQ(disk_streams.size(), 4u);
    ASSERT_EQ(served_streams.size(), 2u);
    EXPECT_EQ(served_streams[0], disk_streams[0]);  // the video, with every frame
    EXPECT_TRUE(served_streams[1].starts_with("audio,")) << served_streams[1];
    EXPECT_EQ(served_streams[1], disk_streams[1]);

    // Serving works on the bytes in memory and must leave the stored files as they are.
    EXPECT_EQ(read_bytes(segment_path), on_disk);
    EXPECT_EQ(read_bytes(run("three") / "init.mp4"), init_on_disk);
}

TEST_F(Fmp4SoundTest, OneSoundTrackAndOtherFilesAreServedAsStored) {
    for (const char* name : {"init.mp4", "seg_000000.m4s", "seg_000001.m4s"}) {
        EXPECT_EQ(served(run("one") / name), read_bytes(run("one") / name)) << name;
    }
    // Lies in the run with three sound tracks and an init file, so it is the file itself that
    // keeps it from being changed.
    testing::write_text(run("three") / "seg_000009.ts", "ts bytes");
    EXPECT_EQ(served(run("three") / "seg_000009.ts"), "ts bytes");
    EXPECT_EQ(keep_first_sound_track(run("three") / "live.m3u8", "#EXTM3U"), "#EXTM3U");
}

struct Damage {
    const char* name;
    std::function<void(std::string& init, std::string& segment)> apply;
};

// The first box of a path of kinds whose traf is the video's.
BoxRef video_child(std::string_view segment, std::string_view kind) {
    // The video is the first track of these runs, so its traf comes first in the moof.
    auto traf = boxes_at(segment, {"moof", "traf"}).front();
    return *find_box(*list_children(as_bytes(segment), traf), kind);
}

TEST_F(Fmp4SoundTest, MalformedFilesAreServedUnchanged) {
    // The 64-bit size of 15 is less than its own 16-byte header; its literal needs an explicit
    // length because it holds NUL bytes. Renaming "mdia" to "mdib" hides the box while all sizes
    // stay right. The last two cases change bit 0 of the flags, whose low byte is at body + 3: in
    // a tfhd it announces a base data offset, in a trun a data offset.
    const std::vector<Damage> damages = {
        {"a truncated box", [](std::string&, std::string& seg) { seg.resize(seg.size() - 10); }},
        {"a child running past its parent",
         [](std::string&, std::string& seg) {
             auto traf = boxes_at(seg, {"moof", "traf"}).front();
             set_u32(seg, traf.start, get_u32(seg, traf.start) + 4);
         }},
        {"a 64-bit size of 15",
         [](std::string&, std::string& seg) {
             seg.insert(0, std::string("\0\0\0\1free\0\0\0\0\0\0\0\x0F", 16) + std::string(1, '\0'));
         }},
        {"a trak without mdia",
         [](std::string& init, std::string&) {
             auto mdia = boxes_at(init, {"moov", "trak", "mdia"}).back();
             init[mdia.start + 7] = 'b';
         }},
        {"a tfhd with a base data offset",
         [](std::string&, std::string& seg) { seg[video_child(seg, "tfhd").body + 3] |= 0x01; }},
        {"a trun without a data offset",
         [](std::string&, std::string& seg) { seg[video_child(seg, "trun").body + 3] &= ~0x01; }},
    };
    for (const auto& damage : damages) {
        // Read afresh each round, so that the damages don't add up.
        auto init = read_bytes(run("three") / "init.mp4");
        auto segment = read_bytes(run("three") / "seg_000000.m4s");
        damage.apply(init, segment);
        testing::write_text(scratch / "init.mp4", init);
        testing::write_text(scratch / "seg_000000.m4s", segment);
        EXPECT_EQ(served(scratch / "seg_000000.m4s"), segment) << damage.name;
    }
    fs::remove(scratch / "init.mp4");
    testing::write_text(scratch / "seg_000000.m4s", read_bytes(run("three") / "seg_000000.m4s"));
    EXPECT_EQ(served(scratch / "seg_000000.m4s"), read_bytes(scratch / "seg_000000.m4s")) << "a missing init";
}

TEST_F(Fmp4SoundTest, ALastBoxOfSizeZeroAndALongMoofHeaderAreRebuiltWithTheirOffsetsRight) {
    fs::copy_file(run("three") / "init.mp4", scratch / "init.mp4");
    const auto plain = served(run("three") / "seg_000001.m4s");

    auto open_ended = read_bytes(run("three") / "seg_000001.m4s");
    // Size 0 means that the box runs to the end of the file. The served segment is expected to
    // keep the 0 and not to have the real size filled in.
    set_u32(open_ended, boxes_at(open_ended, {"mdat"}).front().start, 0);
    testing::write_text(scratch / "seg_000001.m4s", open_ended);
    auto expected = plain;
    set_u32(expected, boxes_at(expected, {"mdat"}).front().start, 0);
    EXPECT_EQ(served(scratch / "seg_000001.m4s"), expected);

    // The same moof with a 16-byte header: its truns count 8 bytes more to the same samples.
    auto long_header = read_bytes(run("three") / "seg_000001.m4s");
    auto moof = boxes_at(long_header, {"moof"}).front();
    for (const auto& trun : boxes_at(long_header, {"moof", "traf", "trun"})) {
        // A trun's data offset is at body + 8, behind version, flags and sample count.
        set_u32(long_header, trun.body + 8, get_u32(long_header, trun.body + 8) + 8);
    }
    const auto size = get_u32(long_header, moof.start);
    // A 32-bit size of 1 says that a 64-bit one follows the kind. Its upper half stays 0 and the
    // lower half, at offset 12, gets the old size plus the 8 bytes by which the header grows.
    std::string header = std::string("\0\0\0\1moof\0\0\0\0", 12);
    header += std::string(4, '\0');
    set_u32(header, 12, size + 8);
    long_header.replace(moof.start, 8, header);
    testing::write_text(scratch / "seg_000001.m4s", long_header);
    // Equal to the plain result, so the moof is written with a short header again and the data
    // offsets have lost the extra 8 bytes.
    EXPECT_EQ(served(scratch / "seg_000001.m4s"), plain);

    testing::write_text(scratch / "served.mp4", served(scratch / "init.mp4") + plain);
    testing::write_text(scratch / "disk.mp4",
                        read_bytes(scratch / "init.mp4") + read_bytes(run("three") / "seg_000001.m4s"));
    EXPECT_EQ(probe_streams(scratch / "served.mp4").front(), probe_streams(scratch / "disk.mp4").front());
}

}  // namespace
}  // namespace tickreel::fmp4
