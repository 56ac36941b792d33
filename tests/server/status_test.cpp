#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/status.h"
#include "server_fixture.h"
#include "state/app_state.h"
#include "state/marks.h"
#include "state/recording.h"

namespace tickreel::server {
namespace {

TEST(StatusAnswer, FreshStateIsRecordingOnWithAnEmptyBuffer) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const auto s = status_json(*state, testing::make_parts(dir.path()));
    EXPECT_EQ(s["stopped"], false);
    EXPECT_EQ(s["paused"], false);
    EXPECT_EQ(s["recording"], false);
    EXPECT_EQ(s["bufferSecs"], 0.0);
    EXPECT_TRUE(s["newestEndMs"].is_null());
    EXPECT_TRUE(s["bitrateMbps"].is_null());
    EXPECT_EQ(s["bufferTargetSecs"], 3600);
    EXPECT_EQ(s["hotkey"], "Ctrl+Alt+R");
    EXPECT_EQ(s["version"], "1.7.1");
    EXPECT_TRUE(s["sources"]["dink"]["lastMs"].is_null());
    EXPECT_EQ(s["sources"]["combatLog"]["linesParsed"], 0);
    EXPECT_EQ(s["disk"]["state"], "ok");
    EXPECT_EQ(s["audio"], nlohmann::json::object());
}

TEST(StatusAnswer, FollowsTheRecordingSwitch) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const auto parts = testing::make_parts(dir.path());
    state->paused = true;
    EXPECT_EQ(status_json(*state, parts)["paused"], true);
    state::change_settings(*state, [](state::Config& live) { live.recording_enabled = false; });
    const auto s = status_json(*state, parts);
    EXPECT_EQ(s["stopped"], true);
    EXPECT_EQ(s["paused"], false);
}

TEST(StatusAnswer, ShowsTheRecorderAndTheCombatLogAsTheyPublish) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const auto parts = testing::make_parts(dir.path());
    parts.recorder->update([](recorder::RecorderStatus& s) {
        s.recording = true;
        s.encoder = "libx264";
        s.width = 1280;
        s.height = 720;
    });
    parts.recorder->set_last_error("Port 37717 is already in use.");
    parts.combat_log->follow("Me/combat_log-1.txt");
    parts.combat_log->count_lines(3, 1, 1'710'000'000'000);
    const auto s = status_json(*state, parts);
    EXPECT_EQ(s["recording"], true);
    EXPECT_EQ(s["encoder"], "libx264");
    EXPECT_EQ(s["width"], 1280);
    EXPECT_EQ(s["height"], 720);
    EXPECT_EQ(s["lastError"], "Port 37717 is already in use.");
    EXPECT_EQ(s["sources"]["combatLog"], (nlohmann::json{{"file", "Me/combat_log-1.txt"},
                                                         {"lastLineMs", 1'710'000'000'000},
                                                         {"linesParsed", 3},
                                                         {"parseErrors", 1}}));
}

TEST(StatusAnswer, ServedAsJson) {
    auto parts = testing::make_parts("/nonexistent");
    auto heard = std::make_shared<state::HeardFrom>();
    heard->note_heard("dink", 1234);
    parts.heard_from = heard;
    testing::ServerFixture server{{[parts](RouteTable& table) { add_status_route(table, parts); }}, parts};
    const auto reply = server.get("/api/status", {fmt::format("Origin: http://127.0.0.1:{}", server.port())});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    const auto answer = nlohmann::json::parse(reply.body);
    EXPECT_EQ(answer["version"], "1.7.1");
    EXPECT_EQ(answer["sources"]["dink"]["lastMs"], 1234);
}

}  // namespace
}  // namespace tickreel::server
