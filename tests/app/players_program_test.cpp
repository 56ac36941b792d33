// The program a player runs carries none of the test program's triggers: no test route, and the test
// variables change nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "capture/peers.h"
#include "support/fake_runelite.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PlayersProgram, HasNoTestRouteAndStartsEveryThreadWhateverTheTestPanicVariableSays) {
    TempDir dir;
    const auto port = free_port();
    const auto data = dir / "data";
    write_config_reading_runelite(data, port);
    ProgramRun run{.binary = player_program()};
    // The test program stops at the first of these, before the viewer's address is logged.
    run.env["TICKREEL_TEST_PANIC"] = "start:sources,start:combat-log,start:recorder,history";
    Program program(data, dir / "run", {"--headless"}, std::nullopt, run);
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
    EXPECT_EQ(http_post(port, "/api/test/panic", "{}").status, 404);
    EXPECT_EQ(program.terminate(), 0);
    EXPECT_EQ(program.log().find("test trigger"), std::string::npos) << program.log();
    EXPECT_FALSE(fs::exists(data / "crash.json"));
}

// The test script is read as the viewer's window opens, during the start, so once a quit has ended the
// program the start is over.
TEST(PlayersProgram, NeverReadsThePageTestScript) {
    Xvfb xvfb("1280x800x24");
    const struct {
        fs::path binary;
        bool reads;
    } cases[] = {{test_program(), true}, {player_program(), false}};
    for (const auto& c : cases) {
        TempDir dir;
        const auto port = free_port();
        write_config_with_port(dir / "data", port);
        ProgramRun run{.binary = c.binary, .env = {{"TICKREEL_PAGE_TEST_SCRIPT", (dir / "none.js").string()}}};
        Program program(dir / "data", dir / "run", {}, xvfb.display(), run);
        ASSERT_TRUE(wait_until([&] { return http_get(port, "/api/status").status == 200; }, 60s)) << program.log();
        EXPECT_EQ(program.terminate(), 0) << program.log();
        EXPECT_EQ(program.log().find("Can't read the page's test script") != std::string::npos, c.reads)
            << c.binary << "\n"
            << program.log();
    }
}

// A /proc of the test's own hides a running RuneLite only from the test program: the player's program always
// sees the clients running on the machine before it changes their settings.
TEST(PlayersProgram, LooksForRunningRuneliteInTheMachinesOwnProcesses) {
    FakeProc no_processes;
    auto stand_in = start_stand_in();
    const struct {
        fs::path binary;
        bool sees;
    } cases[] = {{test_program(), false}, {player_program(), true}};
    for (const auto& c : cases) {
        TempDir dir;
        const auto port = free_port();
        make_runelite_folder(dir / "run");
        write_config_with_port(dir / "data", port);
        ProgramRun run{.binary = c.binary, .env = {{"TICKREEL_PROC_ROOT", no_processes.root().string()}}};
        Program program(dir / "data", dir / "run", {"--headless"}, std::nullopt, run);
        ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
        const auto check = nlohmann::json::parse(http_get(port, "/api/runelite/check").body, nullptr, false);
        EXPECT_EQ(check["running"], c.sees) << c.binary << "\n" << check.dump();
        EXPECT_EQ(program.terminate(), 0);
    }
    stand_in.kill_and_wait();
}

}  // namespace
}  // namespace tickreel::testing
