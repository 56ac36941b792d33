/*
 * Checks how the server hands out video files from the buffer and from saved replays. The fixture
 * writes small text files under a real server's data folder, and the tests fetch them over HTTP
 * and compare status, headers and body. Some files exist on disk only to be refused, which shows
 * that the name decides and not mere presence. The last test builds a real fragmented MP4 run,
 * because there the served bytes differ from those on disk.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace tickreel::server {
namespace {

using testing::write_text;

class MediaTest : public ::testing::Test {
protected:
    testing::ServerFixture fx;
    std::filesystem::path kept_dir() const { return fx.dir() / "recordings" / "kept"; }

    void SetUp() override {
        // The folder name is the run's number, which comes back as the path element after
        // /media/seg/.
        auto run = fx.buffer_dir() / "1700000000000";
        std::filesystem::create_directories(run / "seg_000003.ts");  // a folder with a segment's name
        write_text(run / "seg_000001.ts", "ts-bytes");
        write_text(run / "seg_000002.m4s", "m4s-bytes");
        write_text(run / "init.mp4", "init-bytes");
        // The index and the playlist really exist beside the segments, so a 404 for them must come
        // from the name check.
        write_text(run / "index.jsonl", "{}\n");
        write_text(run / "live.m3u8", "#EXTM3U\n");
        auto kept = kept_dir() / "17-2";
        std::filesystem::create_directories(kept);
        write_text(kept / "1700000000000_seg_000001.m4s", "kept-m4s");
        write_text(kept / "1700000000000_init.mp4", "kept-init");
        // A buffer-style name inside a kept folder: present on disk, yet refused because kept
        // files carry the run number in front.
        write_text(kept / "seg_000001.ts", "buffer-style");
    }
};

TEST_F(MediaTest, ServesBufferFilesWithTheirTypesAndNoStore) {
    struct Case {
        const char* file;
        const char* type;
        const char* body;
    };
    for (const Case& c :
         {Case{"seg_000001.ts", "video/mp2t", "ts-bytes"}, Case{"seg_000002.m4s", "video/iso.segment", "m4s-bytes"},
          Case{"init.mp4", "video/mp4", "init-bytes"}}) {
        auto reply = fx.get(fmt::format("/media/seg/1700000000000/{}", c.file));
        EXPECT_EQ(reply.status, 200) << c.file;
        EXPECT_EQ(reply.header("content-type"), c.type);
        EXPECT_EQ(reply.header("cache-control"), "no-store");
        EXPECT_EQ(reply.body, c.body);
        // No cross-origin header may appear, so pages from other origins are not given leave to
        // read the video.
        EXPECT_FALSE(reply.has("access-control-allow-origin"));
    }
}

// Covers wrong case, too many digits, letters in a run number, encoded dots and slashes, a missing
// path element and a folder posing as a segment. Each gets the same empty 404, so the answer does
// not tell a refused name from a missing file.
TEST_F(MediaTest, RefusesNamesThatFailTheirTestsAndMissingFiles) {
    const char* bad[] = {
        "/media/seg/1700000000000/seg_000000000000000000001.ts",  // 21 digits
        "/media/seg/1700000000000/seg_000001.TS",
        "/media/seg/1700000000000/000001.ts",
        "/media/seg/1700000000000/index.jsonl",
        "/media/seg/1700000000000/live.m3u8",
        "/media/seg/1700000000000/seg_000003.ts",  // a folder
        "/media/seg/1700000000000/seg_000009.ts",  // not there
        "/media/seg/170000000000000000000/seg_000001.ts",
        "/media/seg/17000a/seg_000001.ts",
        "/media/seg/1700000000000/..%2Findex.jsonl",
        "/media/seg/%2E%2E/seg_000001.ts",
        "/media/seg/3",
        "/media/kept/17-2/seg_000001.ts",
        "/media/kept/17-1234/1700000000000_init.mp4",
        "/media/kept/17-2/170000000000000000000_init.mp4",
    };
    for (const char* target : bad) {
        auto reply = fx.get(target);
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(reply.body, "") << target;
    }
}

TEST_F(MediaTest, ServesSavedReplayFiles) {
    auto seg = fx.get("/media/kept/17-2/1700000000000_seg_000001.m4s");
    EXPECT_EQ(seg.status, 200);
    EXPECT_EQ(seg.body, "kept-m4s");
    EXPECT_EQ(seg.header("content-type"), "video/iso.segment");
    auto init = fx.get("/media/kept/17-2/1700000000000_init.mp4");
    EXPECT_EQ(init.status, 200);
    EXPECT_EQ(init.header("content-type"), "video/mp4");
}

TEST_F(MediaTest, RangeIsServedForMediaOnly) {
    // Both ends of a byte range are included, so 0-1 is two bytes: "ts" out of the 8 in
    // "ts-bytes".
    auto part = fx.get("/media/seg/1700000000000/seg_000001.ts", {"Range: bytes=0-1"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "ts");
    EXPECT_EQ(part.header("content-range"), "bytes 0-1/8");

    // The range starts at 100 in a file of 8 bytes, so nothing can be served and the answer is
    // 416.
    auto beyond = fx.get("/media/seg/1700000000000/seg_000001.ts", {"Range: bytes=100-200"});
    EXPECT_EQ(beyond.status, 416) << beyond.body;

    // The same Range header on an API route is ignored: full JSON, status 200 and no
    // Content-Range.
    auto timeline =
        fx.get("/api/timeline", {fmt::format("Origin: http://127.0.0.1:{}", fx.port()), "Range: bytes=0-1"});
    EXPECT_EQ(timeline.status, 200);
    EXPECT_TRUE(timeline.body.starts_with("{\"audio\":")) << timeline.body;
    EXPECT_FALSE(timeline.has("content-range"));
}

TEST_F(MediaTest, FragmentedMp4WithSeveralSoundTracksIsServedWithOneAndItsRangesCountTheServedBytes) {
    const std::string run = "1700000000001";
    ASSERT_TRUE(testing::make_hls_run(fx.buffer_dir(), run, true, 2, 3));
    const auto on_disk = testing::read_text(fx.buffer_dir() / run / "init.mp4");
    auto whole = fx.get(fmt::format("/media/seg/{}/init.mp4", run));
    EXPECT_EQ(whole.status, 200);
    // The rest of the test means something only if the served header really is shorter than the
    // file, hence the ASSERT.
    ASSERT_LT(whole.body.size(), on_disk.size());
    EXPECT_EQ(whole.header("content-length"), std::to_string(whole.body.size()));

    auto part = fx.get(fmt::format("/media/seg/{}/init.mp4", run), {"Range: bytes=0-99"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, whole.body.substr(0, 100));
    // The total must be the served length. With the length on disk, a player would ask for bytes
    // past the end of what it can get.
    EXPECT_EQ(part.header("content-range"), fmt::format("bytes 0-99/{}", whole.body.size()));
    // The reduction happens on the way out; the recorded file must stay as it was.
    EXPECT_EQ(testing::read_text(fx.buffer_dir() / run / "init.mp4"), on_disk);
}

}  // namespace
}  // namespace tickreel::server
