// The real program shares a clip it saved itself: the clips thread cuts the last seconds of footage that
// shows the Report Button's tick counter and writes its replay data, and the share adds the tick edges to
// that data and uploads it, byte for byte, to the fake site beside the clip.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "capture/peers.h"
#include "fake_site_peer.h"
#include "replaydata/clip_data.h"
#include "replaydata/gzip.h"
#include "state/core/helpers.h"
#include "support/test_support.h"
#include "ticks/counter_footage.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kRun = "1700000000000";
constexpr const char* kShareId = "AbCdEfGhIjKlMnOpQrStUv";

// The site's answers: limits that state a length (so the share adds tick edges), and a new link.
json share_service(const FakeSite& site, const fs::path& upload) {
    const json created = {{"id", kShareId},
                          {"url", site.origin() + "/c/" + kShareId},
                          {"videoUrl", site.origin() + "/v/" + kShareId + ".mp4"},
                          {"expires", "2099-01-01T00:00:00Z"},
                          {"deleteToken", "delete-me"},
                          {"replay", true}};
    return json::array({{{"method", "GET"},
                         {"path", "/api/share/check"},
                         {"body", R"({"maxBytes":104857600,"maxDurationSec":1800})"},
                         {"content_type", "application/json"}},
                        {{"method", "POST"},
                         {"path", "/api/share"},
                         {"status", 201},
                         {"body", created.dump()},
                         {"content_type", "application/json"},
                         {"save_body", upload.string()}}});
}

std::string part_head(const std::string& boundary, const std::string& name, const std::string& file,
                      const std::string& type) {
    return fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n", boundary,
        name, file, type);
}

// The bytes of the body's last part before its closing boundary, which must start with `head`.
std::string last_part(const std::string& body, const std::string& boundary, const std::string& head) {
    const std::string closing = "\r\n--" + boundary + "--\r\n";
    const auto at = body.rfind(head);
    if (at == std::string::npos || !body.ends_with(closing)) return "";
    const auto from = at + head.size();
    return body.substr(from, body.size() - closing.size() - from);
}

fs::path only_clip_in(const fs::path& folder) {
    std::vector<fs::path> clips;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".mp4") clips.push_back(e.path());
    }
    return clips.size() == 1 ? clips[0] : fs::path();
}

json share_status(std::uint16_t port) { return json::parse(http_get(port, "/api/share/status").body, nullptr, false); }

TEST(ShareProgram, AClipItSavedIsUploadedWithItsReplayDataAndTheTickEdgesOfItsFootage) {
    TempDir dir;
    TempDir site_dir;
    FakeSite site(site_dir.path());
    const auto data = dir / "data";
    const auto clips = dir / "clips";
    const auto upload = dir / "upload.bin";
    site.set_routes(share_service(site, upload));
    ASSERT_FALSE(ticks::test::make_counter_footage(data / "buffer" / kRun, kRun, {.seconds = 40}).empty());
    ASSERT_TRUE(ticks::test::date_counter_footage(data / "buffer", kRun, state::now_ms()));
    const auto port = free_port();
    write_text(data / "config.json",
               fmt::format(R"({{"port": {}, "recordingEnabled": false, "clipsDir": "{}"}})", port, clips.string()));

    ProgramRun run;
    run.env["TICKREEL_SITE_ORIGIN"] = site.origin();
    run.env["TICKREEL_SITE_CA_FILE"] = site.ca_file().string();
    // The search for tick edges is not cut short by its 30 s budget on a busy machine.
    run.env["TICKREEL_TEST_UNHURRIED"] = "1";
    Program program(data, dir / "run", {"--headless"}, std::nullopt, run);
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
    ASSERT_EQ(http_post(port, "/api/clips/last", "").status, 202);
    ASSERT_TRUE(program.wait_for_log("Saved clip ")) << program.log();
    const auto clip = only_clip_in(clips);
    ASSERT_FALSE(clip.empty());

    // Started at once: while the clip's replay data is still being written the share waits for it. On a busy
    // machine FFmpeg, at below-normal priority, takes minutes over the footage.
    const auto started = http_post(port, "/api/share/start", json{{"path", clip.string()}}.dump());
    ASSERT_EQ(started.status, 202) << started.body;
    json status;
    ASSERT_TRUE(wait_until(
        [&] {
            status = share_status(port);
            return status.is_object() && status["job"].is_object() && status["job"]["state"] != "checking" &&
                   status["job"]["state"] != "preparing" && status["job"]["state"] != "uploading";
        },
        400s))
        << status.dump() << program.log();
    ASSERT_EQ(status["job"]["state"], "done") << status.dump() << program.log();
    EXPECT_EQ(status["job"]["link"]["replay"], true) << status.dump();

    const auto paths = replaydata::clip_data_path(data, clip);
    const auto stored = read_text(paths.document);
    const auto side = json::parse(read_text(paths.side));
    EXPECT_EQ(side["tickEdges"], true) << side.dump();
    const auto document = json::parse(*replaydata::gunzip(stored, 1 << 22));
    const auto& edges = document["tickEdges"]["edges"];
    // The counter shows all through the footage: the search measures at least its first 20 s chunk.
    double spanned_ms = 0;
    for (const auto& span : document["tickEdges"]["spans"]) spanned_ms += span[1].get<double>() - span[0].get<double>();
    EXPECT_GE(spanned_ms, 19'000) << document["tickEdges"].dump();
    EXPECT_GE(edges.size(), static_cast<std::size_t>(0.9 * spanned_ms / 600)) << document["tickEdges"].dump();
    for (std::size_t i = 1; i < edges.size(); ++i) {
        EXPECT_NEAR(edges[i].get<double>() - edges[i - 1].get<double>(), 600, 70) << document["tickEdges"].dump();
    }
    const std::regex added(fmt::format(R"(Added (\d+) tick edges \(\d+ stretches with the Report Button's counter\) )"
                                       R"(to the replay data of {} in \d+ ms)",
                                       clip.filename().string()));
    std::smatch found;
    const auto log = program.log();
    ASSERT_TRUE(std::regex_search(log, found, added)) << log;
    EXPECT_EQ(std::stoul(found[1]), edges.size());

    const auto posts = site.requests();
    ASSERT_FALSE(posts.empty());
    const std::string type = posts.back()["headers"]["Content-Type"];
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    const auto boundary = type.substr(type.find('=') + 1);
    const auto body = read_text(upload);
    const auto video_head = part_head(boundary, "video", "clip.mp4", "video/mp4");
    EXPECT_EQ(body.substr(0, video_head.size()), video_head);
    EXPECT_EQ(body.substr(video_head.size(), fs::file_size(clip)), read_text(clip)) << "the clip as it is";
    const auto replay = last_part(body, boundary, part_head(boundary, "replay", "replay.json.gz", "application/gzip"));
    EXPECT_EQ(replay.size(), stored.size());
    EXPECT_TRUE(replay == stored) << "the stored gzip replay data, tick edges and all";
    EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace tickreel::testing
