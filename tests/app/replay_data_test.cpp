// The real program writes a clip's replay data when the viewer saves a clip: over MPEG-TS and fragmented
// MP4 footage with game events, into the data folder's clip-data.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "replaydata/clip_data.h"
#include "replaydata/gzip.h"
#include "state/core/helpers.h"
#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Saves a clip over HTTP from footage made beforehand, then reads back the two files written for
// it. Config, footage and journal are in place before the program starts. The timeline has to be
// fetched before the clip is asked for, because the request carries its snapshot number. The same
// steps run once for each footage format, each time in a fresh folder.
constexpr const char* kRun = "1700000000000";

json timeline_of(std::uint16_t port) {
    const auto answer = http_get(port, "/api/timeline?hold=0");
    // With exceptions off, a body that isn't JSON gives a discarded value, which fails the
    // caller's is_object() check instead of throwing.
    return json::parse(answer.body, nullptr, false);
}

TEST(ReplayDataProgram, ASavedClipGetsItsDataFilesAndOneLogLine) {
    for (bool fmp4 : {false, true}) {
        TempDir dir;
        const auto data = dir / "data";
        const auto port = free_port();
        fs::create_directories(data);
        write_text(data / "config.json", fmt::format(R"({{"port": {}, "recordingEnabled": false, "clipsDir": "{}"}})",
                                                     port, (dir / "clips").string()));
        const std::int64_t end = state::now_ms();
        ASSERT_TRUE(make_hls_run(data / "buffer", kRun, fmp4, 10));
        ASSERT_TRUE(end_run_at(data / "buffer", kRun, end));
        const std::int64_t start = end - 10'000;
        // At 3 s and 4 s into the footage, both bookmarks lie within the clip from 2.5 to 6.5 s.
        // Still, the document must hold one event and the log line must count 1 entry left out.
        write_text(
            data / "events.jsonl",
            fmt::format("{}\n{}\n", json{{"type", "bookmark"}, {"ts", start + 3000}, {"source", "manual"}}.dump(),
                        json{{"type", "bookmark"}, {"ts", start + 4000}}.dump()));

        Program program(data, dir / "run");
        ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
        const auto timeline = timeline_of(port);
        ASSERT_TRUE(timeline.is_object());
        const auto answer = http_post(
            port, "/api/clip",
            fmt::format(R"({{"snapshot":{},"start":2.5,"end":6.5}})", timeline["snapshot"].get<std::uint64_t>()),
            "application/json", std::chrono::seconds(120));  // the answer waits for the replay data's FFmpeg runs
        ASSERT_EQ(answer.status, 200) << answer.body << program.log();
        const fs::path clip = json::parse(answer.body)["path"].get<std::string>();
        const auto paths = replaydata::clip_data_path(data, clip);
        ASSERT_TRUE(fs::exists(paths.side)) << program.log();

        const auto side = json::parse(read_text(paths.side));
        // The origin and picture values are copied from the file itself, as they differ from run
        // to run. An extra key still fails the comparison, and the sum of the two is checked
        // below.
        EXPECT_EQ(side, (json{{"bytes", fs::file_size(clip)},
                              {"clip", clip.string()},
                              {"origin", side["origin"]},
                              {"picture", side["picture"]},
                              {"run", kRun},
                              {"v", 1}}));
        // The clip was asked for from 2.5 s but opens at 2 s, hence the 2000 ms after the first
        // segment's start.
        const std::int64_t first_start = timeline["segments"][0]["pdt"].get<std::int64_t>();
        // Its first picture is the keyframe that opens the footage's third second.
        EXPECT_NEAR(side["origin"].get<std::int64_t>() + side["picture"].get<std::int64_t>(), first_start + 2000, 100)
            << fmp4;

        const std::string gz = read_text(paths.document);
        // The length is given because the header holds zero bytes, at the first of which a string
        // built from the pointer alone would end.
        EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10));
        const std::string text = *replaydata::gunzip(gz, 1 << 22);
        // Checked on the raw text, since parsing into json would lose the order of the keys as
        // written.
        EXPECT_TRUE(text.starts_with(R"({"app":"1.7.1","clip":{)")) << text;
        EXPECT_TRUE(text.ends_with(R"(,"v":1})")) << text;
        const auto doc = json::parse(text);
        ASSERT_EQ(doc["events"].size(), 1u) << text;
        EXPECT_FALSE(doc["events"][0].contains("source"));

        const std::string line = fmt::format("Wrote the replay data of {} (", clip.filename().string());
        EXPECT_TRUE(program.wait_for_log(line)) << program.log();
        EXPECT_NE(program.log().find("KB unpacked; 1 entries the format can't hold left out) in "), std::string::npos)
            << program.log();
        EXPECT_EQ(program.terminate(), 0);
    }
}

}  // namespace
}  // namespace tickreel::testing
