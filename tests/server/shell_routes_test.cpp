// The shell's routes through the real server: without a shell they answer as a headless program does.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "json/writer.h"
#include "server/routes_shell.h"
#include "server/server_fixture.h"

namespace tickreel::testing {
namespace {

// The Origin header names the server's own port, so the request looks like one from a page it
// served itself. The type can be replaced to send the same body under another content type.
RawReply post(ServerFixture& server, const std::string& path, const std::string& body,
              const std::string& type = "application/json") {
    return raw_request(
        server.port(),
        request_text("POST", path, server.port(),
                     {"Content-Type: " + type, "Origin: http://127.0.0.1:" + std::to_string(server.port())}, body));
}

TEST(ShellRoutes, WithoutAShellStartingAtLoginCantBeTold) {
    TempDir dir;
    auto app = make_state(dir.path());
    ServerFixture server({[app](server::RouteTable& table) { server::add_shell_routes(table, app, {}); }});
    EXPECT_EQ(server.get("/api/autostart", {"Origin: http://127.0.0.1:" + std::to_string(server.port())}).body,
              R"({"ask":false,"enabled":null})");
    // The hooks are empty, so a well-formed body gets as far as the missing callback and ends in
    // 503. The number 1 below ends in 422 with the same hooks: the body is judged first, and 1
    // doesn't pass for true.
    auto reply = post(server, "/api/autostart", R"({"enabled": true})");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "Starting at login can't be set from here");
    EXPECT_EQ(post(server, "/api/autostart", R"({"enabled": 1})").status, 422);
    // An array is read as the struct's fields in order, so [] fails by its length, 0 where 1 is
    // needed.
    auto shapeless = post(server, "/api/autostart", "[]");
    EXPECT_EQ(shapeless.status, 422);
    EXPECT_TRUE(shapeless.body.starts_with("Failed to deserialize the JSON body into the target type: invalid length "
                                           "0, expected struct AnswerRequest with 1 "))
        << shapeless.body;
    EXPECT_EQ(post(server, "/api/feedback/asked", "{}").body, R"({"asked":false})");
}

TEST(ShellRoutes, TheAskedFlagsAnswerTrueOnceEach) {
    TempDir dir;
    auto app = make_state(dir.path());
    app->feedback_asked = true;
    app->update_asked = true;
    ServerFixture server({[app](server::RouteTable& table) { server::add_shell_routes(table, app, {}); }});
    // The calls alternate between the routes: if one cleared the other's flag, the second call
    // would already answer false.
    EXPECT_EQ(post(server, "/api/update/asked", "{}").body, R"({"asked":true})");
    EXPECT_EQ(post(server, "/api/feedback/asked", "{}").body, R"({"asked":true})");
    EXPECT_EQ(post(server, "/api/update/asked", "{}").body, R"({"asked":false})");
    EXPECT_EQ(post(server, "/api/feedback/asked", "{}").body, R"({"asked":false})");
}

TEST(ShellRoutes, TheAnswerGoesToTheShell) {
    server::ShellHooks hooks;
    // The callback echoes the flag it is handed, so the reply's body shows that the value reached
    // it and its answer came back.
    hooks.autostart_answer = [](bool enabled) {
        return StatusAnswer{200, json::dump(nlohmann::json{{"enabled", enabled}})};
    };
    TempDir dir;
    auto app = make_state(dir.path());
    ServerFixture server({[app, hooks](server::RouteTable& table) { server::add_shell_routes(table, app, hooks); }});
    EXPECT_EQ(post(server, "/api/autostart", R"({"enabled": true})").body, R"({"enabled":true})");
    // The body is the one accepted above, so the content type alone brings the 415.
    EXPECT_EQ(post(server, "/api/autostart", R"({"enabled": true})", "text/plain").status, 415);
}

}  // namespace
}  // namespace tickreel::testing
