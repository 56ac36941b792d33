// POST /api/reveal with a stand-in xdg-open alone on PATH and no session bus, and POST /api/ffmpeg/retry.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "parts_builder.h"
#include "server/routes_export.h"
#include "server/status.h"
#include "server_fixture.h"
#include "state/folders/folder_cell.h"

namespace tickreel::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets an environment variable (or removes it) for the test's life.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive this object; the string
    // literals used here do. Passing nullopt removes the variable instead of setting it to an
    // empty string.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied into a string before the variable changes, because a later
        // setenv or unsetenv may invalidate the pointer getenv returned.
        if (const char* old = ::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A variable that wasn't set before is removed again, so a test doesn't leave an empty value
    // behind where there was none.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class RevealRoutes : public ::testing::Test {
protected:
    testing::TempDir tools;
    bool retry_starts = false;
    testing::TestParts parts = testing::make_parts(tools / "data");
    testing::ServerFixture fx{{[this](RouteTable& table) {
                                  ExportRouteHooks hooks;
                                  // The hook reads the flag at each call, so a test can change the
                                  // answer between two requests to the same server.
                                  hooks.retry_ffmpeg = [this] { return retry_starts; };
                                  add_export_routes(table, testing::export_route_parts(parts), std::move(hooks));
                                  add_status_route(table, testing::status_parts(parts));
                              }},
                              parts};
    ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    ScopedEnv no_display{"DISPLAY", std::nullopt};
    std::optional<ScopedEnv> path;

    void SetUp() override {
        const fs::path opener = tools / "xdg-open";
        // The script writes its first argument to opened.tmp and then renames it to opened, so a
        // reader that sees opened never gets a half-written file. mv is called by its full path
        // because PATH will hold nothing but the tools folder. printf adds no newline, which lets
        // the tests compare the text exactly.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (tools / "opened.tmp").string()
                              << "\"\n/bin/mv \"" << (tools / "opened.tmp").string() << "\" \""
                              << (tools / "opened").string() << "\"\n";
        fs::permissions(opener, fs::perms::owner_all);
        // Nothing else on PATH: the desktop's own xdg-open must never start from a test.
        path.emplace("PATH", tools.path().string());
        fs::create_directories(clips() / "Highlights");
        std::ofstream(clips() / "Highlights" / "a.mp4") << "clip";
        // This file really exists next to the clips folder, so a request for it can't be turned
        // down merely because the file is missing.
        std::ofstream(clips().parent_path() / "x.mp4") << "outside";
        // A sibling whose name begins with the clips folder's whole name: for clips at /d/clips it
        // is /d/clipsmore. A plain string prefix test would take its b.mp4 for a file inside the
        // clips folder.
        fs::create_directories(clips().string() + "more");
        std::ofstream(clips().string() + "more/b.mp4") << "sibling";
    }
    fs::path clips() { return folders::read_folder(fx.state().clips_dir); }
    testing::RawReply post(const std::string& target, const std::string& body) {
        return testing::raw_request(
            fx.port(),
            testing::request_text(
                "POST", target, fx.port(),
                {fmt::format("Origin: http://127.0.0.1:{}", fx.port()), "Content-Type: application/json"}, body));
    }
    // What the stand-in xdg-open was handed, once it has run.
    std::string opened() {
        const fs::path file = tools / "opened";
        for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
        std::ifstream in(file);
        std::string text{std::istreambuf_iterator<char>(in), {}};
        fs::remove(file);
        return text;
    }
};

TEST_F(RevealRoutes, OnlyAFileInTheClipsFolderIsShown) {
    const std::string folder = clips().string();
    struct Case {
        std::string body;
        std::string opened;
    } cases[] = {
        {"{}", folder},
        {R"({"path":null})", folder},
        {nlohmann::json{{"path", folder + "/Highlights/a.mp4"}}.dump(), folder + "/Highlights"},
        {nlohmann::json{{"path", folder}}.dump(), folder},
        {nlohmann::json{{"path", folder + "/../x.mp4"}}.dump(), folder},
        {nlohmann::json{{"path", folder + "/Highlights/../../x.mp4"}}.dump(), folder},
        {nlohmann::json{{"path", folder + "more/b.mp4"}}.dump(), folder},
        {nlohmann::json{{"path", "Highlights/a.mp4"}}.dump(), folder},
        {nlohmann::json{{"path", folder + "/missing.mp4"}}.dump(), folder},
    };
    for (const auto& c : cases) {
        auto reply = post("/api/reveal", c.body);
        EXPECT_EQ(reply.status, 204) << c.body;
        EXPECT_EQ(opened(), c.opened) << c.body;
    }
    // A path of the wrong type is an error, unlike a null or unusable one, which falls back to the
    // clips folder.
    EXPECT_EQ(post("/api/reveal", R"({"path":5})").status, 422);
    // PATH now holds no xdg-open at all, so this is the case where the opener can't be started.
    fs::remove(tools / "xdg-open");
    EXPECT_EQ(post("/api/reveal", "{}").status, 500);
}

TEST_F(RevealRoutes, AnOpenerThatFailsIsAFailureWithItsReasonLoggedAndOneStillRunningHasOpened) {
    const fs::path opener = tools / "xdg-open";
    const fs::path pid_file = tools / "opener.pid";
    // Rewriting the file in place keeps the permissions SetUp gave it, so the new script is still
    // executable.
    std::ofstream(opener, std::ios::trunc) << "#!/bin/sh\necho 'gio: Operation not supported' >&2\nexit 4\n";
    (void)testing::process_log();
    EXPECT_EQ(post("/api/reveal", "{}").status, 500);
    const auto logged = testing::log_lines_containing("gio: Operation not supported");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Couldn't open the clips folder " + clips().string() + ": xdg-open failed (exit code 4)"),
              std::string::npos)
        << logged[0];

    // A file manager that takes its time: still running when the route answers, ended here.
    std::ofstream(opener, std::ios::trunc) << "#!/bin/sh\necho $$ > \"" << pid_file.string()
                                           << ".tmp\"\n/bin/mv \"" << pid_file.string() << ".tmp\" \""
                                           << pid_file.string() << "\"\nexec /bin/sleep 60\n";
    EXPECT_EQ(post("/api/reveal", "{}").status, 204);
    // The 204 can arrive before the script has written its process ID, hence the wait. That file
    // too is renamed into place, so it is complete once it exists.
    for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(pid_file);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    // The script ends in exec, so sleep took over the shell's process ID and this signal ends the
    // sleep itself, with no child left running for the rest of its 60 s.
    EXPECT_EQ(::kill(pid, SIGKILL), 0);
}

// An opener that fails after its verdict was given (the route answered 204) is still logged, and the status
// counts it with its sentence for the page.
TEST_F(RevealRoutes, AnOpenerThatFailsAfterItsVerdictIsLoggedAndToldInTheStatus) {
    const fs::path go = tools / "go";
    std::ofstream(tools / "xdg-open", std::ios::trunc)
        << "#!/bin/sh\ni=0\nwhile [ ! -e \"" << go.string() << "\" ] && [ $i -lt 1200 ]; do /bin/sleep 0.05; "
        << "i=$((i+1)); done\necho 'gio: Operation not supported' >&2\nexit 4\n";
    const auto late_failures = [this] {
        const auto origin = fmt::format("Origin: http://127.0.0.1:{}", fx.port());
        return nlohmann::json::parse(fx.get("/api/status", {origin}).body)["lateOpenFailures"];
    };
    // The starting count is checked first, so the 1 seen later can only come from this test's
    // opener.
    EXPECT_EQ(late_failures(), (nlohmann::json{{"count", 0}, {"last", nullptr}}));
    (void)testing::process_log();
    EXPECT_EQ(post("/api/reveal", "{}").status, 204);
    // Created only after the 204 was received, which guarantees that the failure comes after the
    // verdict.
    std::ofstream(go.string()) << "go";
    nlohmann::json told;
    // The condition stores each answer in told before testing it, so the comparison below sees the
    // last status read, even when the 60 s run out.
    for (int i = 0; i < 600 && (told = late_failures())["count"] == 0; ++i) std::this_thread::sleep_for(100ms);
    const std::string sentence = "Couldn't open the clips folder " + clips().string() +
                                 ": xdg-open failed (exit code 4): gio: Operation not supported";
    EXPECT_EQ(told, (nlohmann::json{{"count", 1}, {"last", sentence}}));
    EXPECT_EQ(testing::log_lines_containing(sentence).size(), 1u);
}

// The hook's result picks the answer: false gives 200 with a body that has the ffmpeg state, true
// gives 202.
TEST_F(RevealRoutes, RetryAnswersTheSetUpState) {
    auto waiting = post("/api/ffmpeg/retry", "{}");
    EXPECT_EQ(waiting.status, 200);
    EXPECT_TRUE(nlohmann::json::parse(waiting.body).contains("ffmpeg")) << waiting.body;
    retry_starts = true;
    EXPECT_EQ(post("/api/ffmpeg/retry", "{}").status, 202);
}

}  // namespace
}  // namespace tickreel::server
