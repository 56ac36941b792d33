// The import routes through the real server, the import talking to the fake site.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "import/share_site.h"
#include "platform/diskspace.h"
#include "server/routes_import.h"
#include "server/server_fixture.h"

namespace tickreel::testing {
namespace {

using namespace import::testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Drives the import routes over HTTP, from a pasted link to a saved replay, refusals included. A
// fixture joins a fake share site, a temporary slot whose import and library objects go to the
// route table, and the server in front of them. A test that needs the site calls serve() first,
// then posts a link, polls the job until it is "asking", and accepts. From there it follows the
// job to "done" or cancels it. Progress is read from the job's JSON, and the slot shows what is on
// disk or lets a test put an obstacle in the way.
const std::string video_path = std::string("/c/") + share_id + ".mp4";

class ImportRoutes : public ::testing::Test {
protected:
    ShareSite share;
    TempDir dir;
    Slot slot{dir.path()};
    // Declared after the slot, because the route lambda copies its import and library handles
    // while the fixture is built. Members are destroyed in reverse order, so the server goes
    // before the slot, the directory and the site.
    std::unique_ptr<ServerFixture> server = std::make_unique<ServerFixture>(
        std::vector<server::RouteGroup>{[imports = slot.imports, library = slot.library](server::RouteTable& table) {
            server::add_import_routes(table, imports, library);
        }});

    // Callers say only how the video behaves; its path is added here. The gzipped replay has to be
    // on disk before the routes are set, since share_routes gets the file's path. The size it is
    // told is the real video's, which the first test expects back as "bytes".
    void serve(Json video) {
        testing::write_text(share.dir / "replay.gz", gzip(golden_document()));
        auto routes = ShareSite::share_routes(fs::file_size(six_second_video()), share.dir / "replay.gz");
        video["path"] = video_path;
        routes.push_back(video);
        share.site.set_routes(routes);
    }

    RawReply post(const std::string& path, const std::string& body = {}) {
        const auto port = server->port();
        std::vector<std::string> headers{"Content-Type: application/json",
                                         "Origin: http://127.0.0.1:" + std::to_string(port)};
        // Dismiss and cancel are posted without a body, so the zero length is stated outright.
        if (body.empty()) headers.emplace_back("Content-Length: 0");
        return raw_request(port, request_text("POST", path, port, headers, body));
    }

    RawReply get(const std::string& target) {
        return server->get(target, {"Origin: http://127.0.0.1:" + std::to_string(server->port())});
    }

    // Gives JSON null while there is no job.
    Json job() { return Json::parse(get("/api/import").body); }

    // The job once it is in `state`, or the last one seen after 240 s: a busy machine cuts slowly.
    Json wait_for_state(std::string_view state) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        for (;;) {
            auto current = job();
            // The type is checked first because indexing a null value here would turn it into an
            // object. The deadline is looked at after the fetch, so at least one answer is read
            // and a timeout still returns something to print.
            if ((current.is_object() && current["state"] == state) || std::chrono::steady_clock::now() > until)
                return current;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The space before and the newline after stand for a sloppy paste; the link has to be accepted
    // in spite of them.
    std::string link_body() const { return Json{{"link", " " + share.site.origin() + "/c/" + share_id + "\n"}}.dump(); }
    static std::string id_body() { return Json{{"id", share_id}}.dump(); }
};

TEST_F(ImportRoutes, ALinkIsLookedUpAcceptedOnceDownloadedAndItsReplayDataServed) {
    serve({{"file", six_second_video().string()}});
    auto none = get("/api/import");
    EXPECT_EQ(none.body, "null") << none.status << " " << none.header("content-type");
    auto linked = post("/api/import/link", link_body());
    ASSERT_EQ(linked.status, 202) << linked.body;
    EXPECT_EQ(Json::parse(linked.body)["state"], "checking");
    EXPECT_EQ(Json::parse(linked.body)["job"], 1);
    auto asking = wait_for_state("asking");
    ASSERT_EQ(asking["state"], "asking") << asking.dump();
    EXPECT_EQ(asking["about"]["durationSecs"], 6);
    EXPECT_EQ(asking["bytes"], fs::file_size(six_second_video()));

    auto first = post("/api/import/accept", id_body());
    // The first accept has already moved the job out of "asking", so the same id now finds no
    // question and gets a 409 instead of starting a second download.
    auto second = post("/api/import/accept", id_body());
    ASSERT_EQ(first.status, 202) << first.body;
    EXPECT_EQ(Json::parse(first.body)["state"], "downloading");
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, "Nothing asks about that link anymore");

    auto done = wait_for_state("done");
    ASSERT_EQ(done["state"], "done") << done.dump();
    const std::string kept_id = done["keptId"];
    auto replay = get("/api/kept/" + kept_id + "/replay");
    ASSERT_EQ(replay.status, 200);
    EXPECT_EQ(replay.header("cache-control"), "no-store");
    EXPECT_EQ(replay.header("content-type"), "application/json; charset=utf-8");
    // The route has to hand out the stored file byte for byte, not a re-serialised copy.
    EXPECT_EQ(replay.body, read_text(slot.app->kept_dir.read() / kept_id / "replay.json"));
    // A number that was never saved, an id that decodes to ../x, and one that isn't a number: each
    // must end as a plain 404.
    for (const auto* target : {"/api/kept/17/replay", "/api/kept/..%2Fx/replay", "/api/kept/abc/replay"})
        EXPECT_EQ(get(target).status, 404) << target;

    // Dismissing a finished job clears it, so the route is back at null, as before the first link.
    EXPECT_EQ(post("/api/import/dismiss").status, 204);
    EXPECT_EQ(get("/api/import").body, "null");
}

// One job serves for the whole test: a refused accept must leave the question open, so each
// obstacle is put up, tried and taken away before the next.
TEST_F(ImportRoutes, AcceptIsRefusedWithoutFfmpegWhileTheRecordingsMoveOrAnUpdateInstallsAndWithoutRoom) {
    serve({{"file", six_second_video().string()}});
    ASSERT_EQ(post("/api/import/link", link_body()).status, 202);
    ASSERT_EQ(wait_for_state("asking")["state"], "asking");
    // Carries the move's number from the hold step to the let_go step, which needs it to finish
    // that same move.
    std::optional<std::uint64_t> move;
    const struct {
        const char* what;
        std::function<void()> hold, let_go;
        int status;
        const char* sentence;
    } cases[] = {
        {"no FFmpeg", [&] { slot.ffmpeg->set_ffmpeg_path(std::nullopt); },
         [&] { slot.ffmpeg->set_ffmpeg_path(fs::path("ffmpeg")); }, 503,
         "The video engine (FFmpeg) isn't ready yet; try again once it's set up"},
        {"a move", [&] { move = slot.app->moves.begin("/from", "/to", 1); },
         [&] { slot.app->moves.finish(*move, std::nullopt); }, 409,
         "The recordings are being moved; try again once that's done"},
        {"an update", [&] { slot.gate->set_installing(true); }, [&] { slot.gate->set_installing(false); }, 409,
         "An update is being installed; try again once it's done"},
    };
    for (const auto& c : cases) {
        c.hold();
        const auto refused = post("/api/import/accept", id_body());
        EXPECT_EQ(refused.status, c.status) << c.what;
        EXPECT_EQ(refused.body, c.sentence) << c.what;
        EXPECT_EQ(job()["state"], "asking") << c.what << ": the question still stands";
        c.let_go();
    }
    {
        // Reports 1 MiB free (1u << 20 bytes) for whatever path is asked about. The override ends
        // with this block, so the accept after it sees the real disk again.
        const platform::ScopedDiskSpaceSource full([](const fs::path&) {
            return platform::DiskSpace{1u << 20, 1ull << 40};
        });
        const auto refused = post("/api/import/accept", id_body());
        EXPECT_EQ(refused.status, 507);
        // Compared by its beginning, because the text goes on with details of the place and its
        // space.
        EXPECT_TRUE(refused.body.starts_with("Not enough space for this friend's replay in ")) << refused.body;
        EXPECT_EQ(job()["state"], "asking") << "too little room: the question still stands";
    }
    // With the obstacles gone the same question can still be accepted, which shows that none of
    // the refusals used it up.
    EXPECT_EQ(post("/api/import/accept", id_body()).status, 202);
    EXPECT_EQ(post("/api/import/cancel").status, 204);
}

TEST_F(ImportRoutes, AnotherLinkWhileDownloadingIsRefusedAndCancelEndsTheJob) {
    // The site declares the full length but stalls on the way, which keeps the job in
    // "downloading" while the requests below are tried.
    serve({{"file", six_second_video().string()},
           {"stall_after", 1000},
           {"declared_length", fs::file_size(six_second_video())}});
    ASSERT_EQ(post("/api/import/link", link_body()).status, 202);
    ASSERT_EQ(wait_for_state("asking")["state"], "asking");
    ASSERT_EQ(post("/api/import/accept", id_body()).status, 202);
    auto other = post("/api/import/link", Json{{"link", "tickreel://c/ZZZZZZZZZZZZZZZZZZZZZZ"}}.dump());
    EXPECT_EQ(other.status, 409);
    EXPECT_EQ(other.body, "Another replay is being imported");
    // The running job also records the id it turned away, so a client polling the job can tell
    // which link was refused.
    EXPECT_EQ(job()["refused"], "ZZZZZZZZZZZZZZZZZZZZZZ");
    // Decline and dismiss answer 204 but must not touch a running download; cancel is what ends
    // it.
    EXPECT_EQ(post("/api/import/decline", id_body()).status, 204);
    EXPECT_EQ(job()["state"], "downloading");
    EXPECT_EQ(post("/api/import/dismiss").status, 204);
    EXPECT_EQ(job()["state"], "downloading");
    EXPECT_EQ(post("/api/import/cancel").status, 204);
    EXPECT_EQ(job()["state"], "cancelled");
    // The job reads "cancelled" before its work has wound down. The folders can be checked once
    // the counter is back at 0, so it is polled for up to 30 s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (slot.app->importing.load() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(slot.app->importing.load(), 0u);
    EXPECT_TRUE(slot.entry_folders().empty());
}

TEST_F(ImportRoutes, RefusesBodiesAndTextsThatArentShareLinks) {
    // A body of the wrong shape, a repeated key included, gets the "Expected" sentence, while a
    // proper body whose text is no share link gets the other one: blank, another host, or an added
    // query. Accept with a well-formed id but no job is a 409. Decline, cancel and dismiss answer
    // 204 with nothing to end, decline even for an array.
    const struct {
        std::string path, body;
        int status;
        std::string answer;
    } cases[] = {
        {"/api/import/link", "", 400, R"(Expected { "link": "<share link>" })"},
        {"/api/import/link", R"({"link":1})", 400, R"(Expected { "link": "<share link>" })"},
        {"/api/import/link", R"({"link":"a","link":"b"})", 400, R"(Expected { "link": "<share link>" })"},
        {"/api/import/link", R"({"link":"   "})", 400, "That isn't a share link"},
        {"/api/import/link", R"({"link":"https://other.example/c/abcdefghijKLMNOPQR01-_"})", 400,
         "That isn't a share link"},
        {"/api/import/link", R"({"link":"tickreel://c/abcdefghijKLMNOPQR01-_?x=1"})", 400, "That isn't a share link"},
        {"/api/import/accept", R"({"id":5})", 400, R"(Expected { "id": "<share id>" })"},
        {"/api/import/accept", R"({"id":"abcdefghijKLMNOPQR01-_"})", 409, "Nothing asks about that link anymore"},
        {"/api/import/decline", R"(["abcdefghijKLMNOPQR01-_"])", 204, ""},
        {"/api/import/cancel", "", 204, ""},
        {"/api/import/dismiss", "", 204, ""},
    };
    for (const auto& c : cases) {
        auto reply = post(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(reply.body, c.answer) << c.path << " " << c.body;
    }
}

}  // namespace
}  // namespace tickreel::testing
