// The RuneLite set-up counts a window titled "RuneLite" on the program's display as a running RuneLite,
// even when no process looks like one, and refuses to change RuneLite's settings while it shows.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "capture/peers.h"
#include "support/fake_runelite.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(RuneliteWindow, AWindowTitledRuneliteCountsAsRunningAndStopsAFixUntilItCloses) {
    Xvfb xvfb;
    TempDir dir;
    const auto data = dir / "data";
    const auto home = dir / "run";
    make_runelite_folder(home);
    const auto port = free_port();
    write_config_with_port(data, port);
    FakeProc no_processes;
    auto window = std::make_unique<FakeGameWindow>("320x200");
    Program program(data, home, {"--minimized"}, xvfb.display(),
                    {.env = {{"TICKREEL_PROC_ROOT", no_processes.root().string()}}});
    ASSERT_TRUE(program.wait_for_log("Listening on")) << program.log();

    auto check = [&] {
        auto reply = http_get(port, "/api/runelite/check");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body, nullptr, false);
    };
    const json seen = check();
    EXPECT_EQ(seen["running"], true);
    ASSERT_TRUE(seen["plan"].is_object()) << seen.dump();
    const json fix = {{"profile", seen["profile"]["id"]}, {"fingerprint", seen["plan"]["fingerprint"]}};
    EXPECT_EQ(http_post(port, "/api/runelite/fix", fix.dump()).status, 409);
    EXPECT_TRUE(program.wait_for_log("Not changing RuneLite's settings: found a RuneLite window running"))
        << program.log();

    window.reset();
    EXPECT_TRUE(wait_until([&] { return check()["running"] == false; }, 10s));
}

}  // namespace
}  // namespace tickreel::testing
