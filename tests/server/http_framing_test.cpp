// The server's reading of requests as HTTP frames them, over the program's real routes: a POST with no
// length has no body, a body that can't be read ends its connection, slow senders and open live views
// leave the API answering, and answers go out uncompressed.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/live.h"
#include "capture/peers.h"
#include "intake/dink_webhook.h"
#include "parts_builder.h"
#include "server/routes_clips.h"
#include "server/routes_intake.h"
#include "server/routes_live.h"
#include "server/routes_pvm.h"
#include "server/routes_recording.h"
#include "server/status.h"
#include "server/viewer_assets.h"
#include "server_fixture.h"
#include "state/recording.h"
#include "support/loopback.h"

namespace tickreel::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// No game window: a live view only ever tells its state.
class NoWindow final : public live::LiveSource {
public:
    std::variant<live::LiveTarget, std::string> target() override { return std::string("closed"); }
    Result<platform::Child> spawn(const live::LiveTarget&, std::uint32_t, std::uint32_t, bool) override {
        return fail(Error("no capture in this test"));
    }
    bool quitting() override { return false; }
};

class HttpFraming : public ::testing::Test {
protected:
    testing::TempDir data;
    dink::RecentDinkKeys recent;
    std::shared_ptr<storage::EventJournal> journal = std::make_shared<storage::EventJournal>();
    std::shared_ptr<storage::HeardFrom> heard = std::make_shared<storage::HeardFrom>();
    std::shared_ptr<live::LiveView> view =
        std::make_shared<live::LiveView>(std::make_unique<NoWindow>(), SystemClock::instance());
    testing::TestParts parts = [&] {
        auto p = testing::make_parts(data.path());
        p.journal = journal;
        p.heard_from = heard;
        p.pvm = std::make_shared<pvm::Caches>();
        return p;
    }();
    std::shared_ptr<clips::ClipWriter> writer =
        std::make_shared<clips::ClipWriter>(testing::clip_parts(parts, data.path()));
    std::shared_ptr<const storage::GameEvents> door() {
        return std::make_shared<const storage::GameEvents>(storage::EventRecords{journal, heard, nullptr},
                                                           std::vector<storage::EventListener>{},
                                                           SystemClock::instance());
    }
    std::vector<RouteGroup> groups() {
        return {[this](RouteTable& t) { add_dink_route(t, recent, door(), SystemClock::instance()); },
                [this](RouteTable& t) { add_status_route(t, testing::status_parts(parts)); },
                [this](RouteTable& t) {
                    add_recording_routes(t, {parts.state, nullptr, parts.buffer_index, door()});
                },
                [this](RouteTable& t) { add_pvm_routes(t, testing::pvm_route_parts(parts)); },
                [this](RouteTable& t) { add_clip_routes(t, testing::clip_route_parts(parts, writer)); },
                [this](RouteTable& t) { add_live_route(t, view); },
                add_viewer_routes};
    }
    // A short deadline, so a slow sender is seen dropped soon; the tests wait for it with room to spare.
    testing::ServerFixture fx{groups(), parts, ServerOptions{.request_deadline = 3s}};

    void TearDown() override { view->stop(); }

    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    std::string head(const std::string& method, const std::string& target, const std::vector<std::string>& lines) {
        std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", method, target, fx.port());
        for (const auto& line : lines) text += line + "\r\n";
        return text;
    }
    testing::RawReply send(const std::string& text) { return testing::raw_request(fx.port(), text, 20'000); }
};

std::size_t answers_in(const testing::RawReply& reply) {
    std::size_t n = reply.status != 0 ? 1 : 0;
    for (std::size_t at = 0; (at = reply.body.find("HTTP/1.1 ", at)) != std::string::npos; ++at) ++n;
    return n;
}

// What `curl -X POST` sends: no Content-Length, no Transfer-Encoding, so no body (RFC 9112 section 6.3).
TEST_F(HttpFraming, APostWithoutALengthIsAnsweredAsOneWithAnEmptyBody) {
    state::set_recording(fx.state(), state::TrayRefresh{}, state::RecordingState::Stopped, "the test");
    const std::vector<std::string> targets = {"/api/clips/last", "/api/status", "/api/hold",  "/dink",
                                              "/api/no/such",    "/api/timeline", "/api/keep"};
    for (const auto& target : targets) {
        const auto without = send(head("POST", target, {origin(), "Connection: close"}) + "\r\n");
        const auto zero = send(head("POST", target, {origin(), "Connection: close", "Content-Length: 0"}) + "\r\n");
        EXPECT_NE(without.body, "The request body could not be read") << target;
        EXPECT_EQ(without.status, zero.status) << target;
        EXPECT_EQ(without.body, zero.body) << target;
        EXPECT_EQ(without.header("allow"), zero.header("allow")) << target;
    }
    const auto last = send(head("POST", "/api/clips/last", {origin(), "Connection: close"}) + "\r\n");
    EXPECT_EQ(last.status, 503);
    EXPECT_EQ(last.body, "Nothing is being recorded yet (Start recording first)");

    // Nothing is read as its body: the next request on the connection is answered as one.
    const auto both = send(head("POST", "/api/hold", {origin()}) + "\r\n" +
                           head("GET", "/api/no/such", {origin(), "Connection: close"}) + "\r\n");
    EXPECT_EQ(answers_in(both), 2u) << both.body;
}

// Where an unreadable body ends is unknown: what follows it is never answered as another request.
TEST_F(HttpFraming, ABodyThatCantBeReadEndsItsConnection) {
    const std::string next = head("GET", "/api/status", {origin(), "Connection: close"}) + "\r\n";
    struct Case {
        std::string method, target, coding, body;
        int status;  // 0: the route's own answer to what was read
    } cases[] = {
        {"POST", "/dink", "chunked", "zz\r\nxx\r\n0\r\n\r\n", 400},
        {"PUT", "/api/status", "chunked", "-1\r\n\r\n", 405},
        {"POST", "/api/clips/last", "chunked", "0\r\nnot a blank line\r\n", 400},
        {"POST", "/dink", "gzip", "{}", 400},
        // The library takes "abcde" and would stop there, leaving the rest for another request.
        {"POST", "/api/keep", "chunked", "5\r\nabcdeXX\r\n0\r\n\r\n", 0},
    };
    for (const auto& c : cases) {
        const auto reply =
            send(head(c.method, c.target, {origin(), "Transfer-Encoding: " + c.coding}) + "\r\n" + c.body + next);
        if (c.status != 0) {
            EXPECT_EQ(reply.status, c.status) << c.target << " " << c.body;
        }
        if (c.status == 400) {
            EXPECT_EQ(reply.body, "The request body could not be read") << c.target;
        }
        EXPECT_TRUE(reply.closed) << c.target;
        EXPECT_EQ(reply.header("connection"), "close") << c.target;
        EXPECT_EQ(answers_in(reply), 1u) << c.target << ": " << reply.body;
    }
}

// The library would brotli-compress JSON and text for any client that accepts it; answers go out as
// they are, and only the viewer's files keep their stored brotli form.
TEST_F(HttpFraming, AnswersGoUncompressedWhateverTheClientAccepts) {
    const std::string accepts = "Accept-Encoding: gzip, deflate, br";
    for (const std::string target : {"/api/timeline", "/api/status", "/api/pvm/fight", "/api/pvm/death?ts=x"}) {
        const auto plain = send(head("GET", target, {origin(), "Connection: close"}) + "\r\n");
        const auto asked = send(head("GET", target, {origin(), accepts, "Connection: close"}) + "\r\n");
        EXPECT_FALSE(asked.has("content-encoding")) << target;
        EXPECT_EQ(asked.status, plain.status) << target;
        EXPECT_EQ(asked.header("content-type"), plain.header("content-type")) << target;
        if (plain.header("content-type") == "application/json") {
            // Each timeline takes a new snapshot number, and the disk's free space moves; all else is the same.
            auto a = json::parse(asked.body), b = json::parse(plain.body);
            for (auto* j : {&a, &b}) {
                j->erase("snapshot");
                j->erase("diskFreeBytes");
            }
            EXPECT_EQ(a, b) << target;
        } else {
            EXPECT_EQ(asked.header("content-length"), plain.header("content-length")) << target;
            EXPECT_EQ(asked.body, plain.body) << target;
        }
    }
    const auto page = send(head("GET", "/", {accepts, "Connection: close"}) + "\r\n");
    EXPECT_EQ(page.header("content-encoding"), "br");
    const auto* file = find_viewer_file("/index.html");
    EXPECT_EQ(page.body, std::string(reinterpret_cast<const char*>(file->brotli.data()), file->brotli.size()));
}

// A connection that has sent `text` and is left open.
int opened(std::uint16_t port, const std::string& text) {
    const int fd = testing::connect_loopback(port);
    if (fd >= 0 && !text.empty()) ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    return fd;
}

// 64 senders of a byte every 2 s and 32 open live views hold none of the 32 workers: the status and
// Dink's webhook answer meanwhile, and each slow sender is dropped once its deadline has passed.
TEST_F(HttpFraming, SlowSendersAndOpenLiveViewsLeaveTheApiAnswering) {
    std::vector<int> views;
    const std::string view_request = head("GET", "/api/live/stream?standby=1", {origin()}) + "\r\n";
    for (int i = 0; i < 32; ++i) {
        views.push_back(opened(fx.port(), view_request));
        timeval tv{20, 0};
        ::setsockopt(views.back(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[256];
        EXPECT_GT(::recv(views.back(), buf, sizeof buf, 0), 0) << "live view " << i << " got no answer";
    }

    const std::string slow_text = head("POST", "/dink", {"Content-Type: application/json", "Content-Length: 2"}) +
                                  "\r\n{}";
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) slow.push_back(opened(fx.port(), slow_text.substr(0, 1)));
    std::atomic<bool> done{false};
    std::atomic<int> dropped{0};
    std::thread trickle([&] {
        std::vector<bool> gone(slow.size(), false);
        for (std::size_t sent = 1; !done && sent < slow_text.size(); ++sent) {
            for (int tick = 0; tick < 20 && !done; ++tick) std::this_thread::sleep_for(100ms);
            for (std::size_t i = 0; i < slow.size(); ++i) {
                if (gone[i]) continue;
                if (testing::closed_by_server(slow[i]) || ::send(slow[i], &slow_text[sent], 1, MSG_NOSIGNAL) < 0) {
                    gone[i] = true;
                    ++dropped;
                }
            }
        }
    });

    const auto status = send(head("GET", "/api/status", {origin(), "Connection: close"}) + "\r\n");
    EXPECT_EQ(status.status, 200);
    const auto dink = send(head("POST", "/dink", {"Content-Type: application/json", "Connection: close"}) +
                           "Content-Length: 2\r\n\r\n{}");
    EXPECT_NE(dink.status, 0) << "Dink's webhook got no answer";
    EXPECT_LT(dink.status, 500);

    // A sender two bytes in at 2 s is past its 3 s deadline at 4 s; the trickle notices at its next byte.
    EXPECT_TRUE(testing::wait_until([&] { return dropped.load() == 64; }, 60s)) << dropped.load() << " of 64 dropped";
    done = true;
    trickle.join();
    for (int fd : slow) ::close(fd);
    for (int fd : views) ::close(fd);
}

// Sends `text` as fast as the server takes it, until it is all sent or the server closes, then reads the
// answer; the server may answer and close while the client is still sending.
testing::RawReply send_all_then_read(std::uint16_t port, const std::string& text) {
    const int fd = testing::connect_loopback(port);
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::send(fd, text.data() + at, std::min<std::size_t>(text.size() - at, 1 << 16), MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    std::string got;
    char buf[1 << 16];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    testing::RawReply reply;
    if (got.starts_with("HTTP/1.1 ") && got.size() > 12) reply.status = std::stoi(got.substr(9, 3));
    const auto body_at = got.find("\r\n\r\n");
    if (body_at != std::string::npos) reply.body = got.substr(body_at + 4);
    reply.closed = true;
    return reply;
}

// A head of endless header lines is refused once it passes the limit, long before its deadline, and
// nothing of it is kept.
TEST_F(HttpFraming, AHeadTooLargeIsRefusedAndItsConnectionClosed) {
    std::string lines = head("GET", "/api/status", {origin()});
    while (lines.size() < (4u << 20)) lines += "a:b\r\n";
    const auto many = send_all_then_read(fx.port(), lines);
    EXPECT_EQ(many.status, 431);
    EXPECT_EQ(many.body, "The request head is too large");
    const auto long_line = send_all_then_read(fx.port(), head("GET", "/api/status", {"X: " + std::string(200'000, 'x')}));
    EXPECT_EQ(long_line.status, 431);
    const auto status = send(head("GET", "/api/status", {origin(), "Connection: close"}) + "\r\n");
    EXPECT_EQ(status.status, 200);
}

// What RFC 9112 refuses is refused, and the connection ends there: the bytes behind are never answered
// as another request.
TEST_F(HttpFraming, AMalformedHeadIsRefusedAndNothingBehindItIsAnswered) {
    const std::string next = head("GET", "/api/status", {origin(), "Connection: close"}) + "\r\n";
    const std::string dink = "POST /dink HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        std::string text;
        int status;
    } cases[] = {
        {"BREW /api/status HTTP/1.1\r\n\r\n", 501},
        {head("GET", "/api/status", {"X: " + std::string(200'000, 'x')}) + "\r\n", 431},
        {dink + "X: y\r\n Transfer-Encoding: chunked\r\n\r\n", 400},
        {dink + "Content-Length : 2\r\n\r\n{}", 400},
        {dink + "Content-Length: 0x10\r\n\r\n", 400},
        {dink + "Content-Length: +2\r\n\r\n{}", 400},
        {dink + "Content-Length: 2abc\r\n\r\n{}", 400},
        {dink + "Content-Length: 2, 2\r\n\r\n{}", 400},
        {dink + "Content-Length: -1\r\n\r\n", 400},
        {dink + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {dink + "Transfer-Encoding: chunked\r\n\r\n1ffffffff\r\n", 413},
    };
    for (const auto& c : cases) {
        const auto reply = send(c.text + next);
        EXPECT_EQ(reply.status, c.status) << c.text.substr(0, 60);
        EXPECT_TRUE(reply.closed) << c.text.substr(0, 60);
        EXPECT_EQ(answers_in(reply), 1u) << c.text.substr(0, 60) << ": " << reply.body.substr(0, 200);
    }
}

// A body no route takes is refused from its head, unread, and so is one over its route's limit; a body
// a route takes is read on the poller, so senders that drip one never hold a worker.
TEST_F(HttpFraming, BodiesAreRefusedUnreadOrGatheredWithoutAWorker) {
    struct Case {
        std::string method, target;
        int status;
    } refused[] = {
        {"POST", "/api/no/such", 404},
        {"POST", "/api/status", 405},
        {"PUT", "/api/status", 405},
        {"DELETE", "/dink", 405},
        {"POST", "/dink", 413},
    };
    for (const auto& c : refused) {
        // No byte of the body is sent: the answer comes from the head alone.
        const auto reply = send(head(c.method, c.target, {origin(), "Content-Length: 17000000"}) + "\r\n");
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        EXPECT_TRUE(reply.closed) << c.target;
    }

    // With a deadline longer than the wait for an answer below, a dripping sender held by a worker would
    // hold it past that wait.
    testing::ServerFixture slow_fx{groups(), parts, ServerOptions{.request_deadline = 120s}};
    std::vector<int> drippers;
    const std::string dripping = fmt::format(
        "POST /dink HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\nContent-Length: 3000000\r\n\r\n{{",
        slow_fx.port());
    for (int i = 0; i < 40; ++i) drippers.push_back(opened(slow_fx.port(), dripping));
    const auto status = testing::raw_request(
        slow_fx.port(),
        fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: http://127.0.0.1:{0}\r\n"
                    "Connection: close\r\n\r\n",
                    slow_fx.port()),
        20'000);
    EXPECT_EQ(status.status, 200);
    for (int fd : drippers) ::close(fd);
}

// The threads of this process named `name`.
std::size_t threads_named(const std::string& name) {
    std::size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++n;
    }
    return n;
}

// Past the limit on live views, one more is refused with a sentence and the API goes on answering; the
// threads the views took are given back once they close.
TEST_F(HttpFraming, ALiveViewPastTheLimitIsRefusedAndTheThreadsAreGivenBack) {
    const std::string view_request = head("GET", "/api/live/stream?standby=1", {origin()}) + "\r\n";
    std::vector<int> views;
    std::size_t refused = 0;
    for (int i = 0; i < 70; ++i) {
        views.push_back(opened(fx.port(), view_request));
        timeval tv{20, 0};
        ::setsockopt(views.back(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[512];
        const ssize_t n = ::recv(views.back(), buf, sizeof buf - 1, 0);
        ASSERT_GT(n, 0) << "live view " << i << " got no answer";
        const std::string got(buf, static_cast<std::size_t>(n));
        if (got.starts_with("HTTP/1.1 503")) ++refused;
    }
    EXPECT_EQ(refused, 6u);
    const auto status = send(head("GET", "/api/status", {origin(), "Connection: close"}) + "\r\n");
    EXPECT_EQ(status.status, 200);
    const auto one_more = send(head("GET", "/api/live/stream?standby=1", {origin(), "Connection: close"}) + "\r\n");
    EXPECT_EQ(one_more.status, 503);
    EXPECT_EQ(one_more.body, "Too many live views are open at once; close one and try again");
    for (int fd : views) ::close(fd);
    EXPECT_TRUE(testing::wait_until([] { return threads_named("http-worker") <= 32; }, 60s))
        << threads_named("http-worker") << " workers";
}

// Past the cap on connections, the idlest are closed to make room, and the API goes on answering.
TEST_F(HttpFraming, ConnectionsPastTheCapCloseTheIdlest) {
    testing::ServerFixture capped{groups(), parts, ServerOptions{.max_connections = 8}};
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(testing::connect_loopback(capped.port()));
    const auto status = testing::raw_request(
        capped.port(),
        fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: http://127.0.0.1:{0}\r\n"
                    "Connection: close\r\n\r\n",
                    capped.port()),
        20'000);
    EXPECT_EQ(status.status, 200);
    std::vector<bool> gone(idle.size(), false);
    EXPECT_TRUE(testing::wait_until(
        [&] {
            for (std::size_t i = 0; i < idle.size(); ++i) gone[i] = gone[i] || testing::closed_by_server(idle[i]);
            return std::count(gone.begin(), gone.end(), true) >= 12;
        },
        30s));
    for (int fd : idle) ::close(fd);
}

// A client that takes its answer slowly, or not at all, doesn't keep a worker from the others.
TEST(HttpAnswers, ClientsThatDontReadTheirAnswerLeaveTheApiAnswering) {
    const auto big = [](RouteTable& table) {
        table.get("/big", [](const Call&, httplib::Response& response) {
            response.set_content_provider(std::size_t{1} << 30, "application/octet-stream",
                                          [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                              static const std::string block(1 << 16, 'x');
                                              return sink.write(block.data(), std::min(length, block.size()));
                                          });
        });
    };
    testing::ServerFixture fx{{big}};
    std::vector<int> readers;
    for (int i = 0; i < 40; ++i) {
        // A small receive buffer, so the answer stalls at once and each sip opens the window again.
        const int fd = testing::connect_loopback(fx.port(), 4096);
        ASSERT_GE(fd, 0);
        const std::string request = fmt::format("GET /big HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", fx.port());
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        readers.push_back(fd);
    }
    // Each takes a little now and then, so that a write waiting on it never runs out of time.
    std::atomic<bool> done{false};
    std::thread sipping([&] {
        std::vector<char> buf(4096);
        while (!done) {
            for (int fd : readers) ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
            for (int tick = 0; tick < 10 && !done; ++tick) std::this_thread::sleep_for(100ms);
        }
    });
    const auto status = testing::raw_request(
        fx.port(),
        fmt::format("GET /api/timeline HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: http://127.0.0.1:{0}\r\n"
                    "Connection: close\r\n\r\n",
                    fx.port()),
        20'000);
    EXPECT_EQ(status.status, 200);
    done = true;
    sipping.join();
    for (int fd : readers) ::close(fd);
}

}  // namespace
}  // namespace tickreel::server
