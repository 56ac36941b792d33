// A friend's replay's download, with the real program and the fake share site.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/program.h"
#include "capture/peers.h"
#include "import/share_site.h"

namespace tickreel::testing {
namespace {

using namespace std::chrono_literals;
using import::testing_support::share_id;
using import::testing_support::ShareSite;
using nlohmann::json;
namespace fs = std::filesystem;

// Accepting checks the holds too, so the test program raises each one only once the download runs.
TEST(FriendsReplayDownload, AHoldRaisedAfterAcceptingEndsItWithItsSentenceAndNoFolder) {
    ShareSite share;
    write_text(share.dir / "replay.gz", import::testing_support::gzip(import::testing_support::golden_document()));
    const fs::path video = import::testing_support::six_second_video();
    auto routes = ShareSite::share_routes(fs::file_size(video), share.dir / "replay.gz");
    routes.push_back({{"method", "GET"}, {"path", std::string("/c/") + share_id + ".mp4"}, {"file", video.string()}});
    share.site.set_routes(routes);
    const struct {
        const char* hold;
        const char* sentence;
    } cases[] = {
        {"installing", "An update is being installed; try again once it's done"},
        {"moving", "The recordings are being moved; try again once that's done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hold);
        TempDir dir;
        const auto port = free_port();
        write_config_with_port(dir / "data", port);
        ProgramRun run{{},
                       {{"TICKREEL_SITE_ORIGIN", share.site.origin()},
                        {"TICKREEL_SITE_CA_FILE", share.site.ca_file().string()},
                        {"TICKREEL_TEST_DOWNLOAD_HOLD", c.hold}}};
        // Killed at the end: the move the test program shows never ends, and quitting would wait for it.
        Program program(dir / "data", dir / "run", {"--headless"}, std::nullopt, run);
        ASSERT_TRUE(program.wait_for_log("Listening on")) << program.log();
        ASSERT_EQ(http_post(port, "/api/import/link", json{{"link", std::string("tickreel://c/") + share_id}}.dump())
                      .status,
                  202);
        json job;
        const auto reaches = [&](std::initializer_list<std::string_view> states) {
            return wait_until(
                [&] {
                    job = json::parse(http_get(port, "/api/import").body, nullptr, false);
                    return job.is_object() && std::ranges::find(states, job.value("state", "")) != states.end();
                },
                240s);
        };
        ASSERT_TRUE(reaches({"asking"})) << job.dump();
        // FFmpeg may still be being set up: accepting waits for it with a 503.
        HttpAnswer accepted;
        ASSERT_TRUE(wait_until(
            [&] {
                accepted = http_post(port, "/api/import/accept", json{{"id", share_id}}.dump());
                return accepted.status != 503;
            },
            120s));
        ASSERT_EQ(accepted.status, 202) << accepted.body;
        ASSERT_TRUE(reaches({"done", "failed", "cancelled"})) << job.dump();
        EXPECT_EQ(job["state"], "failed");
        EXPECT_EQ(job["error"], c.sentence);
        EXPECT_TRUE(program.wait_for_log(fmt::format("Couldn't import the share {}: {}", share_id, c.sentence)))
            << program.log();
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(dir / "data" / "kept", ec) || ec) << "the download left a folder";
    }
}

}  // namespace
}  // namespace tickreel::testing
