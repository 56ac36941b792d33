// The replay data job over footage FFmpeg made: a clip cut by stream copy placed on its keyframe, an
// export placed by arithmetic, and the refusals that leave no data files behind.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "buffer/buffer.h"
#include "json/writer.h"
#include "replaydata/clip_data.h"
#include "replaydata/clip_job.h"
#include "replaydata/gzip.h"
#include "replaydata/writer_bench.h"
#include "support/media.h"

namespace tickreel::replaydata {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kRun = "1700000000000";

struct Footage : test::WriterBench {
    std::vector<buffer::SnapshotSegment> segments;

    // 12 s of 10 pictures a second in segments of 4 s with a keyframe every second.
    bool make(bool fmp4) {
        if (!testing::make_hls_run(dir / "buffer", kRun, fmp4, 12, 0, "libx264", {}, 4)) return false;
        segments = buffer::BufferIndex::open(dir / "buffer").segments_between(INT64_MIN, INT64_MAX);
        return !segments.empty();
    }

    ClipToWrite cut(double offset, double length) {
        auto clip = WriterBench::cut(segments, offset, length);
        EXPECT_TRUE(clip);
        return clip.value_or(ClipToWrite{});
    }

    ClipDataPaths paths(const ClipToWrite& clip) const { return clip_data_path(dir / "data", clip.clip); }
};

json side_of(const ClipDataPaths& paths) { return json::parse(testing::read_text(paths.side)); }

TEST(ClipReplayData, AStreamCopiedClipIsPlacedOnTheKeyframeItBeginsOn) {
    for (bool fmp4 : {false, true}) {
        Footage f;
        ASSERT_TRUE(f.make(fmp4));
        const auto clip = f.cut(2.5, 2.0);
        write_clip_replay_data(f.parts, clip);
        const auto paths = f.paths(clip);
        ASSERT_TRUE(fs::exists(paths.side)) << fmp4;
        const auto side = side_of(paths);
        EXPECT_EQ(side["v"], 1);
        EXPECT_EQ(side["clip"], clip.clip.string());
        EXPECT_EQ(side["bytes"], fs::file_size(clip.clip));
        EXPECT_EQ(side["run"], kRun);
        // The clip's first picture is a keyframe (one a second) at or before where it was asked to begin.
        const std::int64_t begins =
            side["origin"].get<std::int64_t>() + side["picture"].get<std::int64_t>() - f.segments.front().pdt;
        EXPECT_NEAR(begins % 1000, 0, 100) << begins;
        EXPECT_GE(begins, 0);
        EXPECT_LE(begins, 2600);
        EXPECT_GE(side["picture"].get<std::int64_t>(), 0);
        const std::string gz = testing::read_text(paths.document);
        EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10));
        const auto doc = json::parse(*gunzip(gz, 1 << 22));
        EXPECT_EQ(doc["v"], 1);
        EXPECT_GT(doc["clip"]["duration"].get<double>(), 2.0);
    }
}

TEST(ClipReplayData, AnExportIsPlacedByArithmeticWithoutFFmpeg) {
    Footage f;
    f.parts.ffmpeg_path = [] { return std::nullopt; };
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
