// The shell's routes through the real server: without a shell they answer as a headless program does.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "server/routes_shell.h"
#include "server/server_fixture.h"

namespace tickreel::testing {
namespace {

RawReply post(ServerFixture& server, const std::string& path, const std::string& body,
              const std::string& type = "application/json") {
    return raw_request(
        server.port(),
        request_text("POST", path, server.port(),
                     {"Content-Type: " + type, "Origin: http://127.0.0.1:" + std::to_string(server.port())}, body));
}

TEST(ShellRoutes, WithoutAShellStartingAtLoginCantBeTold) {
    ServerFixture server({[](server::RouteTable& table) { server::add_shell_routes(table, {}); }});
    EXPECT_EQ(server.get("/api/autostart", {"Origin: http://127.0.0.1:" + std::to_string(server.port())}).body,
              R"({"ask":false,"enabled":null})");
    auto reply = post(server, "/api/autostart", R"({"enabled": true})");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "Starting at login can't be set from here");
    EXPECT_EQ(post(server, "/api/autostart", R"({"enabled": 1})").status, 422);
    EXPECT_EQ(post(server, "/api/feedback/asked", "{}").body, R"({"asked":false})");
}

TEST(ShellRoutes, TheAskedFlagsAnswerTrueOnceEach) {
    auto feedback = std::make_shared<std::atomic<bool>>(true);
    auto update = std::make_shared<std::atomic<bool>>(true);
    server::ShellHooks hooks;
    hooks.take_feedback_asked = [feedback] { return feedback->exchange(false); };
    hooks.take_update_asked = [update] { return update->exchange(false); };
    ServerFixture server({[hooks](server::RouteTable& table) { server::add_shell_routes(table, hooks); }});
    EXPECT_EQ(post(server, "/api/update/asked", "{}").body, R"({"asked":true})");
    EXPECT_EQ(post(server, "/api/feedback/asked", "{}").body, R"({"asked":true})");
    EXPECT_EQ(post(server, "/api/update/asked", "{}").body, R"({"asked":false})");
    EXPECT_EQ(post(server, "/api/feedback/asked", "{}").body, R"({"asked":false})");
}

TEST(ShellRoutes, TheAnswerGoesToTheShell) {
    server::ShellHooks hooks;
    hooks.autostart_answer = [](bool enabled) { return server::ShellAnswer{200, {{"enabled", enabled}}, {}}; };
    ServerFixture server({[hooks](server::RouteTable& table) { server::add_shell_routes(table, hooks); }});
    EXPECT_EQ(post(server, "/api/autostart", R"({"enabled": true})").body, R"({"enabled":true})");
    EXPECT_EQ(post(server, "/api/autostart", R"({"enabled": true})", "text/plain").status, 415);
}

}  // namespace
}  // namespace tickreel::testing
