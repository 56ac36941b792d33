#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "fake_site_peer.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;

TEST(Diagnostics, NothingPrivateReachesTheReportTheSavedFileOrTheSite) {
    TempDir dir;
    const auto port = free_port();
    const fs::path home = dir / "home/kestrel";
    fs::create_directories(home);
    write_config_with_port(dir / "data", port);
    write_text(dir / "data/app.log",
               "2026-12-13 08:00:00.000 Couldn't read " + home.string() +
                   "/.runelite/screenshots/Gold Finch/x.png\n"
                   "2026-12-13 08:00:01.000 Dink post for dink:kc:Iron Wren:Zulrah:12 from RuneLite - Gold Finch\n"
                   "2026-12-13 08:00:02.000 Webhook https://discord.com/api/webhooks/123/SeCrEt failed for "
                   "kestrel, mail finch.bird@example.com, token https://example.com/cb?access_token=abc "
                   "https://user:password@example.com/x#access_token=def alsa_input.usb-Blue_Yeti-00.analog\n");
    write_text(dir / "data/events.jsonl", R"({"player":"Blue Tit","ts":1765000000000,"type":"kill"})"
                                          "\n");
    FakeSite site(dir.path());
    site.set_routes(nlohmann::json::array(
        {{{"method", "POST"}, {"path", "/api/feedback"}, {"status", 201}, {"body", R"({"id":"F1"})"}}}));
    ProgramRun run;
    run.env["TICKREEL_SITE_ORIGIN"] = site.origin();
    run.env["TICKREEL_SITE_CA_FILE"] = site.ca_file().string();
    run.env["USER"] = "kestrel";
    run.env["HOME"] = home.string();
    Program program(dir / "data", dir / "run", {"--headless"}, std::nullopt, run);
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();

    const auto answer = http_get(port, "/api/diagnostics", std::chrono::seconds(60));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string report = nlohmann::json::parse(answer.body).at("text");
    const auto saved_answer =
        http_post(port, "/api/diagnostics/save", nlohmann::json{{"path", (dir / "report.txt").string()}}.dump());
    ASSERT_EQ(saved_answer.status, 200) << saved_answer.body;
    const std::string saved = read_text(dir / "report.txt");
    const auto sent =
        http_post(port, "/api/feedback/send", R"({"kind":"bug","text":"The clip didn't save","diagnostics":true})");
    ASSERT_EQ(sent.status, 200) << sent.body;
    const auto posts = site.requests();
    ASSERT_EQ(posts.size(), 1u);
    const std::string posted = posts[0]["body"];
    EXPECT_NE(posted.find("Tickreel diagnostics, made "), std::string::npos) << posted;
    EXPECT_NE(report.find("\nHotkeys:          Ctrl+Alt+R not registered (no display)"), std::string::npos) << report;
    for (const std::string& text : {report, saved, posted}) {
        EXPECT_NE(text.find("screenshots/<character>/x.png"), std::string::npos) << text;
        for (const char* secret : {"kestrel", "Gold Finch", "Iron Wren", "Blue Tit", "SeCrEt", "finch.bird",
                                   "access_token", "password", "Blue_Yeti"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    }
    EXPECT_EQ(program.terminate(), 0);
}

// Without the desktop no hotkey is ever tried: the log and the report say why rather than blaming another
// program.
TEST(Diagnostics, HotkeysNeverTriedSayWhy) {
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> display;
        const char* log;
        const char* why;
    } cases[] = {
        {{"--headless"}, std::nullopt, "No display: running without a window", "no display"},
        {{"--headless"}, ":98765", "Started with --headless: running without a window", "started with --headless"},
        // No X server answers there.
        {{}, ":98765", "The display :98765 can't be used (", "the desktop didn't start"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto port = free_port();
        write_config_with_port(dir / "data", port);
        Program program(dir / "data", dir / "run", c.args, c.display);
        ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
        EXPECT_NE(program.log().find(c.log), std::string::npos) << program.log();
        const auto answer = http_get(port, "/api/diagnostics", std::chrono::seconds(60));
        ASSERT_EQ(answer.status, 200) << answer.body;
        const std::string report = nlohmann::json::parse(answer.body).at("text");
        const std::string untried = fmt::format("not registered ({})", c.why);
        EXPECT_NE(
            report.find(fmt::format("\nHotkeys:          Ctrl+Alt+R {0}, Ctrl+Alt+B {0}, Ctrl+Alt+S {0} ", untried)),
            std::string::npos)
            << c.why << "\n"
            << report;
        EXPECT_EQ(program.terminate(), 0);
    }
}

}  // namespace
}  // namespace tickreel::testing
