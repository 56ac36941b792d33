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
    const auto s = status_json(*state, state::HeardFrom{});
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
    EXPECT_EQ(status_json(*state, state::HeardFrom{})["paused"], true);
    {
        std::unique_lock lock(state->settings_lock);
        state->settings.recording_enabled = false;
    }
    const auto s = status_json(*state, state::HeardFrom{});
    EXPECT_EQ(s["stopped"], true);
    EXPECT_EQ(s["paused"], false);
}

TEST(StatusAnswer, ServedAsJson) {
    auto heard = std::make_shared<state::HeardFrom>();
    heard->note_heard("dink", 1234);
    testing::ServerFixture server{{[heard](RouteTable& table) { add_status_route(table, heard); }}};
    const auto reply = server.get("/api/status", {fmt::format("Origin: http://127.0.0.1:{}", server.port())});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    const auto answer = nlohmann::json::parse(reply.body);
    EXPECT_EQ(answer["version"], "1.7.1");
    EXPECT_EQ(answer["sources"]["dink"]["lastMs"], 1234);
}

}  // namespace
}  // namespace tickreel::server
