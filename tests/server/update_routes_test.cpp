// The update routes through the real server, with the updater talking to the fake site.
#include <gtest/gtest.h>

#include <memory>

#include "server/routes_update.h"
#include "server/server_fixture.h"
#include "support/test_log.h"
#include "update/check.h"
#include "update/update_site.h"
#include "update/updates.h"

namespace tickreel::testing {
namespace {

// Keeps everything a test touches in one temporary folder: the fake site's web files, the app
// state and the program being updated. That folder is declared first because the members after it
// build their paths from it, and so it is also removed last. The updater and the server stay null
// until a test calls start(), which comes after site.offer() so that the offer is in place before
// anything can ask for it.
class UpdateRoutes : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path web = make(dir / "web");
    UpdateSite site{web};
    std::shared_ptr<state::AppState> app = make_state(dir / "app");
    // Only the bin folder is created here; start() writes the file itself.
    std::filesystem::path program = make(dir / "bin") / "tickreel";
    std::shared_ptr<update::Updates> updates;
    std::unique_ptr<ServerFixture> server;

    // Returns the folder it creates, so a member initializer can create a folder and use its path
    // in one expression. A folder that exists already is no error.
    static std::filesystem::path make(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        return folder;
    }

    // Builds the updater for an installed or a portable copy, then a real server with just the
    // update routes. post() needs the server made here, so each test calls this first.
    void start(bool portable) {
        write_text(program, "the running program");
        // An installed copy has an empty uninstall file beside the program and a portable one has
        // none, which keeps the folder in line with the flag passed in p.portable.
        if (!portable) write_text(program.parent_path() / "uninstall", "");
        update::Program p;
        p.path = program;
        p.portable = portable;
        p.args = {program.string()};
        updates = std::make_shared<update::Updates>(app, std::make_shared<state::FootageGate>(app),
                                                    std::make_shared<export_::Exports>(SystemClock::instance()), p,
                                                    nullptr, SystemClock::instance());
        // The updater is set up before the server exists, so no request can reach a half-prepared
        // one.
        ASSERT_TRUE(update::set_up_updater(*updates));
        server = std::make_unique<ServerFixture>(std::vector<server::RouteGroup>{
            [u = updates, jobs = std::make_shared<JobPool>()](server::RouteTable& table) {
                server::add_update_routes(table, u, jobs);
            }});
    }

    // Sends a raw POST that names the server's own address as its Origin. The port is read from
    // the running server for each request, because the header, the request text and the connection
    // must agree on it.
    RawReply post(const std::string& path, const std::string& body = {}) {
        const auto port = server->port();
        std::vector<std::string> headers{"Content-Type: application/json",
                                         "Origin: http://127.0.0.1:" + std::to_string(port)};
        // A POST without a body states its zero length outright.
        if (body.empty()) headers.emplace_back("Content-Length: 0");
        return raw_request(port, request_text("POST", path, port, headers, body));
    }

    // The server goes first because its route group holds a share of the updater; the reset after
    // it then drops the fixture's own share while the app state and the fake site still exist.
    void TearDown() override {
        server.reset();
        updates.reset();
    }
};

TEST_F(UpdateRoutes, CheckFindsTheNewVersionAndCountsItAsTold) {
    site.offer("1.8.0", site.package("1.8.0"), "1.8.0");
    start(true);
    // Taken before the request, so the log search below sees only lines written from here on.
    const auto mark = TestLog::instance().mark();
    const auto reply = post("/api/update/check");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto answer = nlohmann::json::parse(reply.body)["update"];
    EXPECT_EQ(answer["state"], "available");
    EXPECT_EQ(answer["version"], "1.8.0");
    EXPECT_EQ(answer["announced"], "1.8.0");
    EXPECT_NE(TestLog::instance().since(mark).find("Version 1.8.0 is available"), std::string::npos);
    // Being told must outlast the process, so the version is looked for in the saved file and not
    // only in the answer. The match includes the space after the colon, so it depends on how the
    // file is formatted.
    EXPECT_NE(read_text(app->data_dir / "config.json").find(R"("announcedVersion": "1.8.0")"), std::string::npos);
}

// Uses an installed copy, since a portable one is refused with a different sentence. The states
// are written straight into the updater's slot, so no install has to run to reach them.
TEST_F(UpdateRoutes, InstallRefusals) {
    site.offer("1.8.0", site.package("1.8.0"), "1.8.0");
    start(false);
    const struct {
        update::UpdateState state;
        bool offered;
        const char* sentence;
    } cases[] = {
        {update::UpdateState::UpToDate, false, "There's no update to install; check for updates first"},
        {update::UpdateState::Checking, true, "Wait for the check to finish, then update"},
        {update::UpdateState::Installing, true, "The update is being installed already"},
    };
    // A real check fills the slot with a genuine offer, which the cases below put back or take
    // away.
    ASSERT_EQ(post("/api/update/check").status, 200);
    // The lambda returns by value, so this copy survives the cases that empty the slot.
    const auto offered = updates->with_slot([](update::Slot& slot) { return slot.offered; });
    for (const auto& c : cases) {
        updates->with_slot([&](update::Slot& slot) {
            slot.status.state = c.state;
            slot.offered = c.offered ? offered : std::nullopt;
        });
        const auto reply = post("/api/update/install");
        EXPECT_EQ(reply.status, 409);
        EXPECT_EQ(reply.body, c.sentence);
    }
    // The last case leaves the slot in Installing, so a check is now refused with the same
    // sentence as an install. Reordering the cases would break this line.
    EXPECT_EQ(post("/api/update/check").body, "The update is being installed already");
    EXPECT_EQ(post("/api/update/download").body, "This copy updates itself: use Update now");
}

TEST_F(UpdateRoutes, APortableCopyRefusesToInstallAndOpensTheDownloadPage) {
    site.offer("1.8.0", site.package("1.8.0"), "1.8.0");
    start(true);
    ASSERT_EQ(post("/api/update/check").status, 200);
    const auto install = post("/api/update/install");
    EXPECT_EQ(install.status, 409);
    EXPECT_EQ(install.body,
              "This is a portable copy, which doesn't install updates: download the new version from the site and "
              "replace tickreel");

    const auto opener = make(dir / "path") / "xdg-open";
    const auto opened = dir / "opened.txt";
    // The script writes its first argument to a .tmp file and then renames it. The loop below
    // waits for the final name to exist, so it can't read a half-written address.
    write_text(opener, "#!/bin/sh\nprintf '%s' \"$1\" > " + opened.string() + ".tmp && mv " + opened.string() +
                           ".tmp " + opened.string() + "\n");
    std::filesystem::permissions(opener, std::filesystem::perms(0755));
    // The system folders stay on PATH because the script itself needs mv.
    ScopedEnv path("PATH", (dir / "path").string() + ":/usr/bin:/bin");
    EXPECT_EQ(post("/api/update/download").status, 204);
    // The script runs in a process of its own and may finish after the reply has come, so the test
    // polls every 20 ms for up to 30 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(opened) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(read_text(opened), site.origin() + "/#download");
}

// The order matters: the refused bodies leave the offer standing, hiding the banner keeps it too,
// and the skip at the end takes it away.
TEST_F(UpdateRoutes, SkipAndNoticeBodies) {
    site.offer("1.8.0", site.package("1.8.0"), "1.8.0");
    start(true);
    ASSERT_EQ(post("/api/update/check").status, 200);
    const char* skip_shape = R"(Expected { "version": "1.2.3" })";
    // No body, a missing version, a blank one, a number and a repeated key all get the same
    // answer, which shows the expected shape.
    for (const char* body :
         {"", "{}", R"({"version": "  "})", R"({"version": 1})", R"({"version": "1.8.0", "version": "1.8.0"})"}) {
        const auto reply = post("/api/update/skip", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, skip_shape) << body;
    }
    // The capital H is enough for a refusal: the two words are matched exactly.
    const auto hidden = post("/api/update/notice", R"({"version": "1.8.0", "what": "Hidden"})");
    EXPECT_EQ(hidden.status, 400);
    EXPECT_EQ(hidden.body, R"(Expected { "version": "1.2.3", "what": "told" | "hidden" })");
    // 64 characters of two bytes each: a notice counts characters, a skip bytes.
    std::string wide;
    for (int i = 0; i < 64; ++i) wide += "\u00e9";
    // 64 characters pass the shape check, so the refusal is a 409 for a version that isn't on
    // offer. The next line adds one character, making 65, and gets a 400 for its shape instead.
    EXPECT_EQ(post("/api/update/notice", R"({"version": ")" + wide + R"(", "what": "told"})").status, 409);
    EXPECT_EQ(post("/api/update/notice", R"({"version": ")" + wide + R"(e", "what": "told"})").status, 400);
    // The same 64 characters are 128 bytes, which is too long for a skip.
    EXPECT_EQ(post("/api/update/skip", R"({"version": ")" + wide + R"("})").body, skip_shape);
    const auto other = post("/api/update/notice", R"({"version": "1.9.0", "what": "told"})");
    EXPECT_EQ(other.status, 409);
    EXPECT_EQ(other.body, "Version 1.9.0 isn't the update on offer");
    EXPECT_EQ(post("/api/update/notice", R"({"version": "1.8.0", "what": "hidden"})").status, 200);
    EXPECT_EQ(state::read_settings(*app).banner_hidden_version, "1.8.0");

    // The spaces around the version are trimmed before it is compared and stored, as the saved
    // setting below shows.
    const auto skipped = post("/api/update/skip", R"({"version": " 1.8.0 "})");
    ASSERT_EQ(skipped.status, 200);
    const auto answer = nlohmann::json::parse(skipped.body)["update"];
    EXPECT_EQ(answer["state"], "upToDate");
    EXPECT_EQ(answer["skipped"], "1.8.0");
    EXPECT_EQ(state::read_settings(*app).skipped_version, "1.8.0");
}

}  // namespace
}  // namespace tickreel::testing
