#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "fake_site_peer.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until the file exists and reads as JSON: the program writes it through a rename.
nlohmann::json wait_for_json(const fs::path& file, const std::function<bool(const nlohmann::json&)>& ready) {
    for (int i = 0; i < 600; ++i) {
        std::error_code ec;
        if (fs::exists(file, ec)) {
            auto value = nlohmann::json::parse(read_text(file), nullptr, false);
            if (!value.is_discarded() && ready(value)) return value;
        }
        std::this_thread::sleep_for(100ms);
    }
    return nullptr;
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& value) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : value.items()) keys.push_back(key);
    return keys;
}

TEST(Crash, AFatalSignalKillsTheProgramByItAndLeavesCrashJsonAndItsLogLine) {
    TempDir dir;
    const auto port = free_port();
    write_config_with_port(dir / "data", port);
    Program program(dir / "data", dir / "run");
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
    const pid_t pid = program.pid();
    ::kill(pid, SIGSEGV);
    EXPECT_EQ(program.wait_exit(30s), 128 + SIGSEGV);

    const auto crash = nlohmann::ordered_json::parse(read_text(dir / "data" / "crash.json"));
    EXPECT_EQ(keys_of(crash),
              (std::vector<std::string>{"id", "version", "time", "timeMs", "thread", "message", "location", "later"}));
    EXPECT_EQ(crash["version"], "1.7.1");
    EXPECT_EQ(crash["message"], "Fatal signal SIGSEGV");
    EXPECT_EQ(crash["later"], 0);
    EXPECT_FALSE(fs::exists(dir / "data" / "crash.json.tmp"));
    const std::string id = crash["id"];
    EXPECT_EQ(id, std::to_string(crash["timeMs"].get<std::uint64_t>()) + "-" + std::to_string(pid));
    EXPECT_NE(program.log().find("Panic (crash " + id + ") on thread "), std::string::npos) << program.log();
    EXPECT_NE(program.log().find(": Fatal signal SIGSEGV\n"), std::string::npos) << program.log();
}

TEST(Crash, PanicsAreRecordedWhileTheProgramGoesOnAndTheNextStartKeepsThemForTheViewer) {
    TempDir dir;
    const auto port = free_port();
    const auto data = dir / "data";
    write_config_reading_runelite(data, port);
    ProgramRun run;
    run.env["TICKREEL_TEST_PANIC"] = "combat-log";
    run.env["TICKREEL_SITE_ORIGIN"] = "https://127.0.0.1:9";
    {
        Program program(data, dir / "run", {"--headless"}, std::nullopt, run);
        ASSERT_TRUE(program.wait_for_log("on thread combat-log at ")) << program.log();
        EXPECT_NE(program.log().find("test trigger: the thread combat-log was made to fail"), std::string::npos);
        EXPECT_EQ(http_post(port, "/api/test/panic", "{}").status, 500);
        EXPECT_EQ(http_post(port, "/api/test/panic", "{}").status, 500);
        EXPECT_EQ(http_get(port, "/api/crash").status, 200);  // serving goes on
        const auto crash = wait_for_json(data / "crash.json", [](const auto& c) { return c["later"] == 2; });
        ASSERT_FALSE(crash.is_null());
        EXPECT_EQ(crash["thread"], "combat-log");
        EXPECT_EQ(crash["last"]["message"], "test trigger: a route was made to fail");
        EXPECT_EQ(program.terminate(), 0);
    }
    const auto survived = nlohmann::json::parse(read_text(data / "crash.json"));
    EXPECT_EQ(survived["survived"], true);
    const std::string id = survived["id"];

    run.env.erase("TICKREEL_TEST_PANIC");
    Program next(data, dir / "run", {"--headless"}, std::nullopt, run);
    ASSERT_TRUE(next.wait_for_log("the viewer is at")) << next.log();
    EXPECT_NE(next.log().find("Tickreel ran into an error (it kept running) last time (" +
                              survived["time"].get<std::string>() +
                              ", version 1.7.1); the viewer asks whether to send a report"),
              std::string::npos)
        << next.log();
    EXPECT_FALSE(fs::exists(data / "crash.json"));
    const auto pending = nlohmann::json::parse(read_text(data / "crash-pending.json"));
    bool has_panic_line = false;
    for (const auto& line : pending["log"])
        has_panic_line |= line.get<std::string>().find("(crash " + id + ")") != std::string::npos;
    EXPECT_TRUE(has_panic_line) << pending.dump(2);
    const auto answer = nlohmann::json::parse(http_get(port, "/api/crash").body);
    EXPECT_EQ(answer["ask"], true);
    EXPECT_EQ(answer["crash"]["later"], 2);
    EXPECT_EQ(answer["crash"]["survived"], true);
    EXPECT_EQ(answer["crashReports"], "ask");

    EXPECT_EQ(http_post(port, "/api/crash/answer", R"({"remember": true})").status, 422);
    EXPECT_EQ(http_post(port, "/api/crash/answer", "[true, 1]").status, 422);
    EXPECT_TRUE(fs::exists(data / "crash-pending.json"));
    const auto declined = http_post(port, "/api/crash/answer", R"({"send": false, "remember": true})");
    EXPECT_EQ(declined.status, 200);
    EXPECT_EQ(declined.body, R"({"crashReports":"never","sent":false})");
    EXPECT_FALSE(fs::exists(data / "crash-pending.json"));
    EXPECT_NE(read_text(data / "config.json").find(R"("crashReports": "never")"), std::string::npos);
    EXPECT_TRUE(next.wait_for_log("Crash reports: never sent from now on"));
    EXPECT_TRUE(next.wait_for_log("The crash report wasn't sent (Don't send in the viewer)"));
    EXPECT_EQ(next.terminate(), 0);
}

TEST(Crash, AfterAFatalSignalTheNextStartShowsTheReportAndSendsItToTheSite) {
    TempDir dir;
    const auto port = free_port();
    const auto data = dir / "data";
    write_config_with_port(data, port);
    FakeSite site(dir.path());
    ProgramRun run;
    run.env["TICKREEL_SITE_ORIGIN"] = site.origin();
    run.env["TICKREEL_SITE_CA_FILE"] = site.ca_file().string();
    {
        Program program(data, dir / "run", {"--headless"}, std::nullopt, run);
        ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
        ::kill(program.pid(), SIGSEGV);
        EXPECT_EQ(program.wait_exit(30s), 128 + SIGSEGV);
    }
    Program next(data, dir / "run", {"--headless"}, std::nullopt, run);
    ASSERT_TRUE(next.wait_for_log("the viewer is at")) << next.log();
    EXPECT_EQ(nlohmann::json::parse(http_get(port, "/api/crash").body)["ask"], true);
    const auto report = http_get(port, "/api/crash/report");
    ASSERT_EQ(report.status, 200) << report.body;
    const std::string text = nlohmann::json::parse(report.body)["text"];
    EXPECT_NE(text.find("Message:          Fatal signal SIGSEGV\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\napp.log up to the crash\n"), std::string::npos) << text;
    // The home folder is the program's runtime folder here: the report never names it.
    EXPECT_EQ(text.find((dir / "run").string()), std::string::npos) << text;

    site.set_routes(nlohmann::json::array({{{"method", "POST"}, {"path", "/api/crash"}, {"status", 500}}}));
    auto sent = http_post(port, "/api/crash/answer", R"({"send": true})");
    EXPECT_EQ(sent.status, 502);
    EXPECT_EQ(sent.body, "The server answered 500; try again later. It's asked about again at the next start.");
    EXPECT_TRUE(fs::exists(data / "crash-pending.json"));

    site.set_routes(nlohmann::json::array(
        {{{"method", "POST"}, {"path", "/api/crash"}, {"status", 201}, {"body", R"({"id":"R1"})"}}}));
    sent = http_post(port, "/api/crash/answer", R"({"send": true})");
    EXPECT_EQ(sent.status, 200);
    EXPECT_EQ(sent.body, R"({"crashReports":"ask","id":"R1","sent":true})");
    EXPECT_FALSE(fs::exists(data / "crash-pending.json"));
    EXPECT_EQ(http_get(port, "/api/crash/report").status, 404);
    const auto posts = site.requests();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_TRUE(posts[1]["headers"].contains("X-Install-Id"));
    EXPECT_TRUE(next.wait_for_log("Crash report sent (report R1)"));
    EXPECT_EQ(next.terminate(), 0);
}

// A thread the program can't go on without stops it with a crash record; the kill history's is logged and
// the start goes on.
TEST(Crash, AThreadThatCantStartStopsTheProgramWithACrashRecordUnlessItIsTheKillHistorys) {
    const struct {
        const char* thread;
        const char* message;  // none: the program goes on
    } cases[] = {
        {"sources", "failed to start RuneLite file thread: test trigger: the thread sources can't start"},
        {"combat-log", "failed to start Rivira Voveze thread: test trigger: the thread combat-log can't start"},
        {"recorder", "failed to start recorder thread: test trigger: the thread recorder can't start"},
        {"history", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thread);
        TempDir dir;
        const auto port = free_port();
        const auto data = dir / "data";
        write_config_reading_runelite(data, port);
        ProgramRun run;
        run.env["TICKREEL_TEST_PANIC"] = std::string("start:") + c.thread;
        Program program(data, dir / "run", {"--headless"}, std::nullopt, run);
        if (!c.message) {
            ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
            EXPECT_NE(program.log().find("Can't start the kill history: test trigger: the thread history can't start"),
                      std::string::npos)
                << program.log();
            EXPECT_EQ(program.terminate(), 0);
            EXPECT_FALSE(fs::exists(data / "crash.json"));
            continue;
        }
        EXPECT_EQ(program.wait_exit(60s), 101) << program.log();
        const auto crash = nlohmann::json::parse(read_text(data / "crash.json"), nullptr, false);
        EXPECT_EQ(crash["message"], c.message) << crash.dump();
        EXPECT_EQ(crash["thread"], "main");
        EXPECT_FALSE(crash.contains("survived"));
        EXPECT_NE(program.log().find(" on thread main at src/app/startup.cpp:"), std::string::npos) << program.log();
        EXPECT_EQ(program.log().find("the viewer is at"), std::string::npos) << program.log();
    }
}

// A start whose single instance can't be claimed (its runtime folder is a file) ends with 101 and a crash
// record of why.
TEST(Crash, AStartThatCantClaimItsSingleInstanceEndsWithACrashRecord) {
    TempDir dir;
    const auto data = dir / "data";
    write_text(dir / "not-a-folder", "");
    ProgramRun run;
    run.env["XDG_RUNTIME_DIR"] = (dir / "not-a-folder").string();
    Program program(data, dir / "run", {"--headless"}, std::nullopt, run);
    ASSERT_EQ(program.wait_exit(60s), 101);
    const auto crash = nlohmann::json::parse(read_text(data / "crash.json"), nullptr, false);
    ASSERT_TRUE(crash.is_object()) << read_text(data / "crash.json");
    const std::string message = crash["message"];
    EXPECT_TRUE(message.starts_with("error while starting Tickreel: ")) << message;
    EXPECT_EQ(crash["thread"], "main");
    EXPECT_EQ(crash["later"], 0);
    EXPECT_EQ(crash["version"], "1.7.1");
    // The stored location has the user's names taken out, so only its folder is sure.
    EXPECT_TRUE(crash["location"].get<std::string>().starts_with("src/app/")) << crash.dump();
}

// With RuneLite's files not to be read, their two threads are never started: the start goes on though
// neither could have started.
TEST(Crash, RuneLitesFileThreadsAreNotStartedWhenItsFilesAreNotRead) {
    TempDir dir;
    const auto port = free_port();
    const auto data = dir / "data";
    fs::create_directories(data);
    write_text(data / "config.json", "{\"port\": " + std::to_string(port) + ", \"readRuneliteFiles\": false}");
    ProgramRun run;
    run.env["TICKREEL_TEST_PANIC"] = "start:sources,start:combat-log";
    Program program(data, dir / "run", {"--headless"}, std::nullopt, run);
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
    EXPECT_EQ(program.terminate(), 0) << program.log();
    EXPECT_FALSE(fs::exists(data / "crash.json"));
}

}  // namespace
}  // namespace tickreel::testing
