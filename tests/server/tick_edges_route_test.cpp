/*
 * Sends real HTTP requests to a server that holds just the tick edges route and checks its
 * refusals, its answers when nothing could be measured, and what happens to its work when the
 * viewer leaves. The footage is 150 text files registered as a snapshot, and FFmpeg is replaced by
 * `/bin/false` or a shell script, so no result depends on real video. Tests set the FFmpeg path
 * and register the snapshot before they ask. The route's job pool has a single thread, shared with
 * the tests through `parts_`, which lets a test find out whether an abandoned job has ended by
 * queueing one of its own.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "capture/peers.h"
#include "json/reader.h"
#include "parts_builder.h"
#include "server/routes_ticks.h"
#include "server/snapshot_registry.h"
#include "server_fixture.h"
#include "support/loopback.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::server {
namespace {

using testing::ServerFixture;
using namespace std::chrono_literals;

// One job thread, so that a test sees whether a job of the route still holds it.
Subsystems parts_with_one_job_thread(const std::filesystem::path& dir) {
    auto parts = testing::make_parts(dir);
    // Replaced before the server is built from these parts, so that the route and `pool_free` use
    // the same pool.
    parts.jobs = std::make_shared<JobPool>("route-job", 1);
    return parts;
}

class TickEdgesRoute : public ::testing::Test {
protected:
    // Members are initialized in the order they are declared, not in the order written here:
    // `scratch_`, `parts_`, then `server_`. The lambda reads `parts_`, so moving `server_` above
    // it would hand the route unbuilt parts.
    TickEdgesRoute()
        : parts_(parts_with_one_job_thread(scratch_.path())),
          server_({[this](RouteTable& table) { add_tick_edges_route(table, testing::tick_edges_route_parts(parts_)); }},
                  parts_) {}

    // 150 segments of 2 s whose files hold no footage, so any pass over them fails.
    std::uint64_t register_unreadable_footage() {
        // Starts lie 2000 ms apart and each segment lasts 2.0 s, so the footage runs without holes
        // from 0 to 300 s of replay time. The ranges asked for in the tests are offsets into that.
        std::vector<buffer::SnapshotSegment> segments;
        std::filesystem::create_directories(server_.buffer_dir() / "100");
        const auto place = buffer::buffer_place(server_.buffer_dir());
        for (int i = 0; i < 150; ++i) {
            buffer::SnapshotSegment s;
            s.run = "100";
            s.file = "seg_" + std::to_string(i) + ".ts";
            s.pdt = 1'000'000 + i * 2000;
            s.dur = 2.0;
            s.place = place;
            std::ofstream(s.path()) << "not footage";
            segments.push_back(s);
        }
        // The number is taken first because the snapshot is built with it; callers put the same
        // number in the `snapshot` field of their query.
        const auto id = parts_.snapshots->next_id();
        parts_.snapshots->register_snapshot(buffer::Snapshot::build(id, std::move(segments)));
        return id;
    }

    testing::RawReply get(const std::string& query) {
        return server_.get("/api/tick-edges?" + query, {fmt::format("Origin: http://127.0.0.1:{}", server_.port())});
    }
    // Gives the request as text for the tests that need control of the connection itself, which
    // `get` doesn't offer.
    std::string request(const std::string& query) const {
        return testing::request_text("GET", "/api/tick-edges?" + query, server_.port(),
                                     {fmt::format("Origin: http://127.0.0.1:{}", server_.port())});
    }
    // True once a job given to the route's pool now runs, that is, once the route's own job has ended.
    bool pool_free() {
        // With one thread the probe can't start while the route's job occupies it. The wait is
        // bounded, so a job that hangs makes this false after 60 s instead of blocking the test.
        auto probe = parts_.jobs->submit([] { return true; });
        return probe.wait_for(60s) == std::future_status::ready;
    }

    testing::TempDir scratch_;
    Subsystems parts_;
    ServerFixture server_;
};

TEST_F(TickEdgesRoute, RefusesWhatItCannotAnswer) {
    parts_.ffmpeg->set_ffmpeg_path("/bin/false");
    const auto id = std::to_string(register_unreadable_footage());
    struct Case {
        std::string query;
        bool deleting, moving, no_ffmpeg;
        int status;
        std::string body;
    };
    // A range that runs backwards and one with `nan` get the same refusal. Rows with a valid query
    // change one condition at a time, so the answer shows which check spoke.
    const std::vector<Case> cases{
        {"snapshot=" + id + "&from=10&to=9", false, false, false, 400, "Bad range"},
        {"snapshot=" + id + "&from=nan&to=9", false, false, false, 400, "Bad range"},
        {"snapshot=999&from=1&to=2", false, false, false, 400, "This replay is out of date; reload it and try again"},
        {"snapshot=" + id + "&from=1&to=2", false, false, true, 400, "FFmpeg not found"},
        {"snapshot=" + id + "&from=1&to=2", true, false, false, 409, "Footage is being deleted; try again in a moment"},
        {"snapshot=" + id + "&from=1&to=2", false, true, false, 409,
         "The recordings are being moved; try again once that's done"},
        {"snapshot=" + id + "&from=1", false, false, false, 400,
         "Failed to deserialize query string: missing field `to`"},
        {"snapshot=" + id + "&from=1&to=2&to=3", false, false, false, 400,
         "Failed to deserialize query string: duplicate field `to`"},
        {"snapshot=x&from=1&to=2", false, false, false, 400,
         "Failed to deserialize query string: invalid digit found in string"},
    };
    for (const auto& c : cases) {
        // Held in a local of the loop body, so the deletion lasts while the request below is
        // answered.
        auto deletion = c.deleting ? parts_.gate->begin_deletion() : std::nullopt;
        auto move = c.moving ? server_.state().moves.begin("/from", "/to", 1) : std::nullopt;
        // Set again for each row, because the row without FFmpeg clears the path for those after
        // it.
        parts_.ffmpeg->set_ffmpeg_path(c.no_ffmpeg ? std::nullopt : std::optional<std::filesystem::path>("/bin/false"));
        const auto reply = get(c.query);
        EXPECT_EQ(reply.status, c.status) << c.query;
        EXPECT_EQ(reply.body, c.body) << c.query;
        // A move has to be finished by hand, or it would still be under way for the rows that
        // follow.
        if (move) server_.state().moves.finish(*move, std::nullopt);
    }
}

TEST_F(TickEdgesRoute, AnswersAtMostTwentySecondsAndNoEdgesWhereNothingWasMeasured) {
    parts_.ffmpeg->set_ffmpeg_path("/bin/false");
    const auto id = register_unreadable_footage();
    // Asks for 100 s and gets the span from 100 to 120. Since `/bin/false` fails at once, that
    // span is still listed, but as not calibrated and with no edges.
    const auto reply = get("snapshot=" + std::to_string(id) + "&from=100&to=200");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(
        reply.body,
        R"({"calibrated":false,"edges":[],"region":null,"spans":[{"calibrated":false,"from":100.0,"to":120.0}]})");
    // A range of no length is accepted, unlike one that runs backwards, and gives no spans at all.
    // It also lies past the 300 s of footage.
    const auto empty = get("snapshot=" + std::to_string(id) + "&from=400&to=400");
    EXPECT_EQ(empty.body, R"({"calibrated":false,"edges":[],"region":null,"spans":[]})");
}

TEST_F(TickEdgesRoute, AViewerThatGivesUpWhileThePermitIsHeldElsewhereIsLetGoAndTheWaitDropped) {
    parts_.ffmpeg->set_ffmpeg_path("/bin/false");
    const auto id = register_unreadable_footage();
    // Taken before the request goes out, so the route's job has to wait for it.
    parts_.ticks->permit.acquire();  // another request's pass
    const auto reply =
        testing::raw_request(server_.port(), request(fmt::format("snapshot={}&from=100&to=110", id)), 60'000, true);
    EXPECT_EQ(reply.status, 503);
    EXPECT_TRUE(pool_free()) << "the abandoned search still waits for the permit";
    // Released only after the pool was checked. Earlier, the job could have ended by getting the
    // permit, and the test would no longer show that the wait was dropped.
    parts_.ticks->permit.release();
}

using testing::wait_until;

// The stand-in FFmpeg tells its pid and then never ends by itself: only the route's kill ends it.
TEST_F(TickEdgesRoute, AViewerThatGivesUpKillsTheFfmpegPassRunningForIt) {
    const auto pid_file = scratch_.path() / "ffmpeg.pid";
    const auto ffmpeg = scratch_.path() / "ffmpeg";
    // The pid is written to a temporary file and then renamed, so the test can't read a
    // half-written number. `exec` lets `sleep` take over the shell's process, so the pid in the
    // file is the one that must die.
    testing::write_file(ffmpeg, fmt::format("#!/bin/sh\necho $$ > '{0}.tmp' && mv '{0}.tmp' '{0}'\nexec sleep 600\n",
                                            pid_file.string()));
    std::filesystem::permissions(ffmpeg, std::filesystem::perms::owner_all);
    parts_.ffmpeg->set_ffmpeg_path(ffmpeg);
    const auto id = register_unreadable_footage();
    std::filesystem::create_directories(server_.state().tmp_dir);  // where the pass writes its list of segments
    const auto log_mark = testing::TestLog::instance().mark();

    const int fd = testing::connect_loopback(server_.port());
    ASSERT_GE(fd, 0);
    const auto sent = request(fmt::format("snapshot={}&from=100&to=110", id));
    ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
    // The connection is given up only after the script has told its pid; otherwise the search
    // might be dropped before FFmpeg ran. The socket is closed first on failure because the
    // assertion leaves the test.
    const bool started = wait_until([&] { return std::filesystem::exists(pid_file); }, 60s);
    if (!started) ::close(fd);
    ASSERT_TRUE(started) << "the search never started FFmpeg";
    const pid_t pid = std::stoi(testing::read_text(pid_file));
    ::shutdown(fd, SHUT_WR);
    // Only the sending side was shut down, so the answer can still be read; the loop ends when the
    // server closes the connection or reading fails.
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
    // Well before the pass's own time limit.
    EXPECT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 30s)) << "FFmpeg still runs";
    EXPECT_TRUE(pool_free());
    // A pass killed because its viewer left must not be logged as a failed search.
    const auto logged = testing::TestLog::instance().since(log_mark);
    EXPECT_EQ(logged.find("Couldn't look for the tick counter"), std::string::npos) << logged;
}

}  // namespace
}  // namespace tickreel::server
