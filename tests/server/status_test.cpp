#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/status.h"
#include "server_fixture.h"
#include "state/app_state.h"
#include "state/recording.h"

namespace tickreel::server {
namespace {

TEST(StatusAnswer, FreshStateIsRecordingOnWithAnEmptyBuffer) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    const auto s = status_json(*state);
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
}

TEST(StatusAnswer, FollowsTheRecordingSwitch) {
    testing::TempDir dir;
    auto state = testing::make_state(dir.path());
    state->paused = true;
    EXPECT_EQ(status_json(*state)["paused"], true);
    {
        std::unique_lock lock(state->settings_lock);
        state->settings.recording_enabled = false;
    }
    const auto s = status_json(*state);
    EXPECT_EQ(s["stopped"], true);
    EXPECT_EQ(s["paused"], false);
}

TEST(StatusAnswer, ServedAsJson) {
    testing::ServerFixture server{{add_status_route}};
    const auto reply = server.get("/api/status", {fmt::format("Origin: http://127.0.0.1:{}", server.port())});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(reply.body)["version"], "1.7.1");
}

}  // namespace
}  // namespace tickreel::server
