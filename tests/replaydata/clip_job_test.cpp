// The replay data job over footage FFmpeg made: a clip cut by stream copy placed on its real first picture,
// an export placed by arithmetic, and the refusals that leave no data files behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>

#include <fmt/format.h>

#include "buffer/buffer.h"
#include "capture/encoders.h"
#include "json/writer.h"
#include "replaydata/clip_data.h"
#include "replaydata/clip_job.h"
#include "replaydata/writer_bench.h"
#include "support/media.h"

namespace tickreel::replaydata {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kRun = "1700000000000";

struct Footage : test::WriterBench {
    ClipDataPaths paths(const ClipToWrite& clip) const { return clip_data_path(dir / "data", clip.clip); }
};

json side_of(const ClipDataPaths& paths) { return json::parse(testing::read_text(paths.side)); }

TEST(ClipReplayData, TimeZeroIsWhereTheFootageShowsTheClipsFirstPicture) {
    constexpr int kFps = 30;
    for (bool fmp4 : {false, true}) {
        test::WriterBench bench;
        // Footage as the recorder encodes it (2 s segments, a keyframe every second, a tone), each picture
        // showing its own number.
        testing::TestPicture picture = testing::numbered_picture(kFps);
        picture.encoder = encoders::encoder_args("libx264", kFps);
        const auto keys = encoders::keyframe_args();
        picture.encoder.insert(picture.encoder.end(), keys.begin(), keys.end());
        ASSERT_TRUE(testing::make_hls_run(bench.dir / "buffer", kRun, fmp4, 8, 1, "libx264", picture, 2));
        const auto segments = buffer::BufferIndex::open(bench.dir / "buffer").segments_between(INT64_MIN, INT64_MAX);
        ASSERT_EQ(segments.size(), 4u);
        std::map<int, double> shown_ms;  // where the footage shows each picture, on its clock
        for (const auto& s : segments)
            for (const auto& p : testing::segment_pictures(s.path(), bench.dir.path()))
                shown_ms[p.number] = static_cast<double>(s.pdt) + p.secs * 1000;
        for (double offset : {0.5, 1.3, 1.97}) {
            auto clip = bench.cut(std::span(segments).subspan(1), offset, 2.0);
            ASSERT_TRUE(clip) << offset;
            write_clip_replay_data(bench.parts, *clip);
            const auto paths = clip_data_path(bench.dir / "data", clip->clip);
            ASSERT_TRUE(fs::exists(paths.side)) << fmp4 << " " << offset;
            const auto side = side_of(paths);
            EXPECT_EQ(side["v"], 1);
            EXPECT_EQ(side["clip"], clip->clip.string());
            EXPECT_EQ(side["bytes"], fs::file_size(clip->clip));
            EXPECT_EQ(side["run"], kRun);
            const auto numbers = testing::picture_numbers(clip->clip);
            ASSERT_FALSE(numbers.empty());
            EXPECT_NEAR(side["origin"].get<double>() + side["picture"].get<double>(), shown_ms.at(numbers.front()),
                        1000.0 / kFps)
                << (fmp4 ? "fMP4" : "MPEG-TS") << ", asked to begin " << offset << " s into its first segment";
            const std::string gz = testing::read_text(paths.document);
            EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10));
        }
    }
}

TEST(ClipReplayData, AnExportIsPlacedByArithmeticWithoutFFmpeg) {
    Footage f;
    f.parts.ffmpeg = nullptr;
    testing::write_text(f.dir / "export.mp4", "12345");
    ClipToWrite clip;
    clip.clip = f.dir / "export.mp4";
    clip.segments = {{f.dir / "buffer" / kRun / "seg_1.ts", 1'000'000, 4.0}};
    clip.range = {true, 12.3456, 2.0};
    write_clip_replay_data(f.parts, clip);
    const auto side = side_of(f.paths(clip));
    EXPECT_EQ(side["origin"], 1'012'346);
    EXPECT_EQ(side["picture"], 0);
    EXPECT_EQ(tickreel::json::dump(side), fmt::format(R"({{"bytes":5,"clip":"{}","origin":1012346,"picture":0,)"
                                                      R"("run":"{}","v":1}})",
                                                      clip.clip.string(), kRun));
}

TEST(ClipReplayData, FootageWithABreakLeavesNoDataEvenFromAnEarlierSave) {
    testing::process_log();
    Footage f;
    testing::write_text(f.dir / "clip.mp4", "x");
    ClipToWrite clip;
    clip.clip = f.dir / "clip.mp4";
    clip.range = {true, 0, 2};
    const auto paths = f.paths(clip);
    testing::write_file(paths.side, "{}");
    testing::write_file(paths.document, "old");
    clip.segments = {{"a/1_seg_1.ts", 0, 1.0}, {"a/1_seg_2.ts", 2001, 1.0}};
    write_clip_replay_data(f.parts, clip);
    EXPECT_FALSE(fs::exists(paths.side));
    EXPECT_FALSE(fs::exists(paths.document));
    EXPECT_EQ(
        testing::log_lines_containing(
            "No replay data for clip.mp4 (a share link of it plays the video only): its footage has a break in it")
            .size(),
        1u);
}

TEST(ClipReplayData, AFriendsReplayIsRefusedAsSuchBeforeItsFootageIsLookedAt) {
    testing::process_log();
    Footage f;
    testing::write_text(f.dir / "clip.mp4", "x");
    kept::KeptLibrary library;
    library.folder = f.dir / "kept";
    kept::KeptSummary friendly;
    friendly.id = "30";
    friendly.imported = true;
    library.friend_entries.push_back(friendly);
    fs::create_directories(library.folder / "30");
    auto cell = std::make_shared<kept::LibraryCell>();
    cell->replace(library);
    f.parts.library = cell;
    ClipToWrite clip;
    clip.clip = f.dir / "clip.mp4";
    clip.range = {true, 0, 2};
    clip.segments = {{f.dir / "kept" / "30" / "1_seg_1.ts", 0, 1.0}, {f.dir / "kept" / "30" / "1_seg_2.ts", 5000, 1.0}};
    write_clip_replay_data(f.parts, clip);
    EXPECT_EQ(testing::log_lines_containing(
                  "No replay data for clip.mp4 (a share link of it plays the video only): it's a friend's replay")
                  .size(),
              1u);
}

TEST(FootageRefusal, BreaksOfMoreThanASecondAreRefused) {
    struct Case {
        std::vector<ClipSegment> segments;
        std::optional<std::string> refusal;
    } cases[] = {
        {{}, "it has no footage"},
        {{{"a", 0, 1.0}}, std::nullopt},
        {{{"a", 0, 1.0}, {"b", 2000, 1.0}}, std::nullopt},
        {{{"a", 0, 1.0}, {"b", 2001, 1.0}}, "its footage has a break in it"},
        {{{"a", 0, 1.0}, {"b", 0, 1.0}}, std::nullopt},
        {{{"a", 0, 1.0}, {"b", -1, 1.0}}, "its footage has a break in it"},
    };
    for (const auto& c : cases) EXPECT_EQ(footage_refusal(c.segments), c.refusal) << c.segments.size();
}

TEST(RunOfSegment, ComesFromASavedSegmentsNameOrARunFolder) {
    EXPECT_EQ(run_of_segment("/k/17/1700000000000_seg_000012.ts"), "1700000000000");
    EXPECT_EQ(run_of_segment("/b/1700000000000/seg_000012.ts"), "1700000000000");
    EXPECT_EQ(run_of_segment("/b/123456789012345678901/seg_000012.ts"), std::nullopt);
    EXPECT_EQ(run_of_segment("/b/x/12_segx.ts"), std::nullopt);
}

}  // namespace
}  // namespace tickreel::replaydata
