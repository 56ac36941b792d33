/*
 * Tests the request guard, the route table and the running server, from plain function calls up to
 * raw bytes on a loopback socket. The first tests hand values to the guard and the table directly,
 * with no server. The served tests start a real server with the routes of TestRoutes mounted, send
 * hand-written HTTP/1.1 text and read back the status, the headers and whether the connection
 * closed. Handlers count what reaches them in shared atomics, so a refusal is checked twice: by
 * its status and by the counters standing still. The last tests cover starting on a taken port and
 * the core route table.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "parts_builder.h"
#include "server/answer.h"
#include "server/guard.h"
#include "server/router.h"
#include "server/routes_core.h"
#include "server/server.h"
#include "server_fixture.h"
#include "state/core/log.h"
#include "support/loopback.h"

namespace tickreel::server {
namespace {

using testing::raw_request;
using testing::request_text;
using testing::ServerFixture;

// The plainest handler: the table tests need something to register but never run it, and
// TestRoutes uses it to answer GET /api/settings.
void ok_text(const Call&, httplib::Response& response) { answer_text(response, 200, "hello"); }

// Calls check_request directly, so each row shows the verdict for one set of header values without
// any HTTP parsing in between.
TEST(Guard, DecidesByHostOriginAndPath) {
    const std::uint16_t port = 37717;
    using K = GuardVerdict::Kind;
    // A missing header is nullopt, which differs from an empty one; the guard has to treat an
    // absent Host as a refusal.
    struct Case {
        const char* method;
        const char* path;
        std::optional<std::string_view> host;
        std::optional<std::string_view> origin;
        K kind;
        // Defaults to absent, so only the rows about same-origin marking have to give it.
        std::optional<std::string_view> fetch_site = std::nullopt;
    };
    const Case cases[] = {
        {"GET", "/media/x", "127.0.0.1:37717", std::nullopt, K::pass},
        {"GET", "/media/x", "localhost:37717", std::nullopt, K::pass},
        {"GET", "/media/x", "LOCALHOST:37717", std::nullopt, K::refuse},
        {"GET", "/media/x", "127.0.0.1", std::nullopt, K::refuse},
        {"GET", "/media/x", "127.0.0.1:37718", std::nullopt, K::refuse},
        {"GET", "/media/x", "127.0.0.1:037717", std::nullopt, K::refuse},
        {"GET", "/media/x", "[::1]:37717", std::nullopt, K::refuse},
        {"GET", "/media/x", std::nullopt, std::nullopt, K::refuse},
        {"GET", "/media/x", "127.0.0.1:37717\x80", std::nullopt, K::refuse},
        {"GET", "/api/status", "127.0.0.1:37717", std::nullopt, K::refuse},
        {"GET", "/api", "127.0.0.1:37717", std::nullopt, K::pass},
        {"POST", "/dink", "127.0.0.1:37717", std::nullopt, K::pass},
        {"GET", "/api/status", "127.0.0.1:37717", "http://127.0.0.1:37717", K::pass},
        {"GET", "/api/status", "127.0.0.1:37717", "http://localhost:37717", K::pass},
        {"GET", "/api/status", "127.0.0.1:37717", "http://localhost:37717/", K::refuse},
        {"GET", "/api/status", "127.0.0.1:37717", "null", K::refuse},
        {"GET", "/media/x", "127.0.0.1:37717", "http://evil.example", K::refuse},
        {"OPTIONS", "/api/nothing", "127.0.0.1:37717", "http://127.0.0.1:37717", K::preflight},
        {"OPTIONS", "/media/x", "127.0.0.1:37717", std::nullopt, K::preflight},
        {"OPTIONS", "/api/x", "127.0.0.1:37717", std::nullopt, K::refuse},
        {"OPTIONS", "/api/x", "127.0.0.2:37717", "http://127.0.0.1:37717", K::refuse},
        // The viewer's own page asks without an Origin; its browser marks the request same-origin.
        {"GET", "/api/status", "127.0.0.1:37717", std::nullopt, K::pass, "same-origin"},
        {"GET", "/api/status", "localhost:37717", std::nullopt, K::pass, "same-origin"},
        {"GET", "/api/status", "127.0.0.1:37717", std::nullopt, K::refuse, "same-site"},
        {"GET", "/api/status", "127.0.0.1:37717", std::nullopt, K::refuse, "cross-site"},
        {"GET", "/api/status", "127.0.0.1:37717", std::nullopt, K::refuse, "none"},
        {"GET", "/api/status", "127.0.0.1:1", std::nullopt, K::refuse, "same-origin"},
#ifdef TICKREEL_DEBUG_BUILD
        {"GET", "/api/status", "127.0.0.1:37717", "http://localhost:1420", K::pass},
#else
        {"GET", "/api/status", "127.0.0.1:37717", "http://localhost:1420", K::refuse},
        {"GET", "/api/status", "127.0.0.1:37717", "http://127.0.0.1:1420", K::refuse},
#endif
    };
    for (const auto& c : cases) {
        auto v = check_request(port, c.method, c.path, c.host, c.origin, c.fetch_site);
        EXPECT_EQ(v.kind, c.kind) << c.method << " " << c.path << " host=" << c.host.value_or("-")
                                  << " origin=" << c.origin.value_or("-");
        // A pass or a preflight carries an origin exactly when the request had one, since the
        // reply echoes it. What a refusal carries is left open.
        if (v.kind != K::refuse) {
            EXPECT_EQ(v.origin.has_value(), c.origin.has_value());
        }
    }
}

// Matching is by whole segments and by exact case, so neither a trailing slash nor /API finds the
// route, and a path one segment short finds nothing.
TEST(Router, MatchesWholeSegmentsAndFillsParameters) {
    RouteTable table;
    ASSERT_TRUE(table.get("/api/status", ok_text));
    ASSERT_TRUE(table.get("/media/kept/{id}/{file}", ok_text));
    ASSERT_TRUE(table.get("/media/kept/{id}/thumb/{file}", ok_text));
    ASSERT_FALSE(table.get("/api/status", ok_text));  // one GET per path

    EXPECT_TRUE(table.match("/api/status"));
    EXPECT_FALSE(table.match("/api/status/"));
    EXPECT_FALSE(table.match("/API/status"));
    EXPECT_FALSE(table.match("/media/kept/7"));
    // A parameter must be filled by a non-empty segment: the double slash would leave {id} empty,
    // so nothing matches.
    EXPECT_FALSE(table.match("/media/kept//a.mp4"));
    // This path has five segments and /media/kept/{id}/{file} has four, so the two patterns cannot
    // compete for it, whichever was added first.
    auto thumb = table.match("/media/kept/7/thumb/a.jpg");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->route->pattern, "/media/kept/{id}/thumb/{file}");
    EXPECT_EQ(thumb->params.get("file"), "a.jpg");
    auto media = table.match("/media/kept/7/a.mp4");
    ASSERT_TRUE(media);
    EXPECT_EQ(media->route->pattern, "/media/kept/{id}/{file}");
    EXPECT_EQ(media->params.get("id"), "7");
}

// HEAD is listed right after GET without being registered, because a GET route answers it too.
TEST(Router, AllowListsMethodsInTheOrderAdded) {
    RouteTable table;
    table.get("/g", ok_text);
    table.post("/p", ok_text);
    table.get("/both", ok_text);
    table.post("/both", ok_text);
    EXPECT_EQ(RouteTable::allow_header(*table.match("/g")->route), "GET,HEAD");
    EXPECT_EQ(RouteTable::allow_header(*table.match("/p")->route), "POST");
    EXPECT_EQ(RouteTable::allow_header(*table.match("/both")->route), "GET,HEAD,POST");
    // Counts registrations, not paths: three paths hold four methods, and the HEAD that comes with
    // a GET adds nothing.
    EXPECT_EQ(table.method_count(), 4u);
}

// Routes a test adds beside the core ones.
struct TestRoutes {
    // Handlers run on the server's threads while the test reads the count, hence an atomic; it is
    // shared so that the handlers and the test hold the same one.
    std::shared_ptr<std::atomic<int>> posts = std::make_shared<std::atomic<int>>(0);
    // Size of the last body the /dink handler received, not a sum. Zero means that the handler
    // never ran or got an empty body.
    std::shared_ptr<std::atomic<std::size_t>> dink_bytes = std::make_shared<std::atomic<std::size_t>>(0);

    // The returned group captures copies of the two shared pointers and not this object, so it
    // stays valid apart from the TestRoutes it came from.
    RouteGroup group() const {
        return [posts = posts, dink = dink_bytes](RouteTable& table) {
            table.post(
                "/dink",
                [dink](const Call& call, httplib::Response& r) {
                    *dink = call.body.size();
                    answer_empty(r, 200);
                },
                RouteOptions{.body_limit = kDinkBodyLimit});
            // Sets a Vary of its own on purpose: the tests check that "Accept" gives way to
            // "Origin" once an origin is accepted.
            table.get("/api/status", [](const Call&, httplib::Response& r) {
                answer_text(r, 200, "status");
                r.set_header("Vary", "Accept");
            });
            table.post("/api/kept/{id}/delete", [posts](const Call&, httplib::Response& r) {
                ++*posts;
                answer_empty(r, 200);
            });
            // GET and POST on one path, so that a wrong method there must be answered with an
            // Allow of "GET,HEAD,POST".
            table.get("/api/settings", ok_text);
            table.post("/api/settings", [posts](const Call&, httplib::Response& r) {
                ++*posts;
                answer_empty(r, 200);
            });
        };
    }
};

class ServedTest : public ::testing::Test {
protected:
    // Must stay declared before fx: members are initialised in order, and the server's fixture
    // calls routes.group() when it is built.
    TestRoutes routes;
    ServerFixture fx{{routes.group()}};
    // The complete header line, built from the port the fixture is using, because the guard
    // compares the port as well.
    std::string origin() const { return fmt::format("Origin: http://127.0.0.1:{}", fx.port()); }
    testing::RawReply send(const std::string& method, const std::string& target,
                           const std::vector<std::string>& headers = {}, const std::string& body = {}) {
        return raw_request(fx.port(), request_text(method, target, fx.port(), headers, body));
    }
    // The head of a kept-alive request announcing `length` bytes of body, with the server's own Host
    // unless `headers` name another.
    std::string with_length(const std::string& method, const std::string& target,
                            const std::vector<std::string>& headers, const std::string& length) const {
        // Written without "Connection: close", so under HTTP/1.1 the connection stays open unless
        // the server itself ends it. The smuggling and over-cap tests depend on that.
        std::string text = fmt::format("{} {} HTTP/1.1\r\n", method, target);
        bool own_host = true;
        for (const auto& h : headers) {
            // Compares the literal prefix, so a caller who brings a Host must spell it "Host:";
            // any other case would leave two Host lines in the request.
            own_host = own_host && !h.starts_with("Host:");
            text += h + "\r\n";
        }
        if (own_host) text += fmt::format("Host: 127.0.0.1:{}\r\n", fx.port());
        // The length is text and not a number so that a test can announce a value such as
        // 99999999999999999999, which is more than 64 bits can hold.
        return text + fmt::format("Content-Length: {}\r\n\r\n", length);
    }
};

// Covers a Host with the neighbouring port, no Host at all, a missing Origin on /api and a foreign
// Origin on both /api and /media.
TEST_F(ServedTest, GuardRefusesWrongHostMissingOriginAndForeignOrigin) {
    const auto p = fx.port();
    EXPECT_EQ(
        raw_request(
            p,
            fmt::format("GET /media/seg/1/seg_1.ts HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", p + 1))
            .status,
        403);
    EXPECT_EQ(raw_request(p, "GET /media/seg/1/seg_1.ts HTTP/1.1\r\nConnection: close\r\n\r\n").status, 403);
    auto no_origin = send("GET", "/api/status");
    EXPECT_EQ(no_origin.status, 403);
    EXPECT_EQ(no_origin.body, "");
    // %61 is the escape for "a", so this is /api/status once decoded. The 403 shows that an
    // escaped spelling does not get round the need for an Origin.
    EXPECT_EQ(send("GET", "/%61pi/status").status, 403);
    auto foreign = send("GET", "/api/status", {"Origin: http://evil.example"});
    EXPECT_EQ(foreign.status, 403);
    // A refusal must not name the foreign origin as allowed, or the browser would let that page
    // read the reply.
    EXPECT_FALSE(foreign.has("access-control-allow-origin"));
    EXPECT_EQ(send("GET", "/media/seg/1/seg_1.ts", {"Origin: http://evil.example"}).status, 403);
}

TEST_F(ServedTest, AcceptedOriginIsEchoedWithVaryOrigin) {
    // The query string takes no part in finding the route: the path before the question mark
    // decides.
    auto reply = send("GET", "/api/status?x=1", {origin()});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "status");
    EXPECT_EQ(reply.header("access-control-allow-origin"), fmt::format("http://127.0.0.1:{}", fx.port()));
    // The handler wrote "Vary: Accept" as well, so a count of one shows that the header was
    // replaced and not added beside it.
    EXPECT_EQ(reply.headers.count("vary"), 1u);
    EXPECT_EQ(reply.header("vary"), "Origin");
    auto localhost = send("GET", "/api/status", {fmt::format("Origin: http://localhost:{}", fx.port())});
    EXPECT_EQ(localhost.status, 200);
    auto own_page = send("GET", "/api/status", {"Sec-Fetch-Site: same-origin"});
    EXPECT_EQ(own_page.status, 200);
    // A same-origin request without an Origin passes, but there is no origin to echo, so the
    // header stays away.
    EXPECT_FALSE(own_page.has("access-control-allow-origin"));
}

TEST_F(ServedTest, PreflightIsAnsweredByTheGuard) {
    // No such route exists, yet the answer is 204: the guard replies to a preflight before the
    // route table is asked.
    auto with_origin = send("OPTIONS", "/api/no/such/route", {origin()});
    EXPECT_EQ(with_origin.status, 204);
    EXPECT_EQ(with_origin.body, "");
    EXPECT_EQ(with_origin.header("access-control-allow-methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(with_origin.header("access-control-allow-headers"), "content-type");
    EXPECT_EQ(with_origin.header("access-control-max-age"), "600");
    EXPECT_EQ(with_origin.header("vary"), "Origin");
    EXPECT_TRUE(with_origin.has("access-control-allow-origin"));

    // Media needs no Origin even for a preflight. With none sent there is nothing to echo and
    // nothing for Vary to depend on, so both headers are absent.
    auto media = send("OPTIONS", "/media/seg/1/seg_1.ts");
    EXPECT_EQ(media.status, 204);
    EXPECT_EQ(media.header("access-control-max-age"), "600");
    EXPECT_FALSE(media.has("access-control-allow-origin"));
    EXPECT_FALSE(media.has("vary"));

    // Below /api/ the Origin rule holds for OPTIONS too, so this is refused and not answered as a
    // preflight.
    EXPECT_EQ(send("OPTIONS", "/api/status").status, 403);
}

TEST_F(ServedTest, MediaAndDinkNeedNoOrigin) {
    auto media = send("GET", "/media/seg/1/seg_000001.ts");
    EXPECT_EQ(media.status, 404);  // past the guard: the file is simply not there
    auto dink = send("POST", "/dink", {}, "{}");
    EXPECT_EQ(dink.status, 200);
}

// Separates a path that no pattern matches (404) from one that matches without the asked method
// (405, with Allow). The refused requests carry an accepted Origin, so the guard is not what stops
// them.
TEST_F(ServedTest, UnknownPathIs404AndWrongMethodIs405WithAllow) {
    auto unknown = send("GET", "/api/nothing", {origin()});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "");
    EXPECT_EQ(send("GET", "/api/status/", {origin()}).status, 404);
    EXPECT_EQ(send("GET", "/API/status", {origin()}).status, 404);

    auto del = send("DELETE", "/api/kept/5/delete", {origin()});
    EXPECT_EQ(del.status, 405);
    EXPECT_EQ(del.header("allow"), "POST");
    EXPECT_EQ(del.body, "");
    EXPECT_EQ(send("PUT", "/api/settings", {origin()}, "{}").header("allow"), "GET,HEAD,POST");
    auto post = send("POST", "/api/status", {origin()}, "{}");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.header("allow"), "GET,HEAD");
    EXPECT_EQ(send("GET", "/api/kept/5/delete", {origin()}).header("allow"), "POST");
    // None of the wrong-method requests above may have run a POST handler on its way to the 405.
    EXPECT_EQ(*routes.posts, 0);
}

// No HEAD route is registered. The GET route serves it, so the headers, including the
// Content-Length of the six bytes of "status", must agree while the body is left out.
TEST_F(ServedTest, HeadAnswersLikeGetWithoutBody) {
    auto get = send("GET", "/api/status", {origin()});
    auto head = send("HEAD", "/api/status", {origin()});
    EXPECT_EQ(head.status, get.status);
    EXPECT_EQ(head.header("content-type"), get.header("content-type"));
    EXPECT_EQ(head.header("content-length"), get.header("content-length"));
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(get.body, "status");
}

TEST_F(ServedTest, OrdinaryPostRefusesThreeMebibytesAndDinkTakesTen) {
    // 3 << 20 is 3,145,728 bytes, above what a route without its own body_limit accepts.
    std::string three(3u << 20, 'x');
    auto refused = send("POST", "/api/settings", {origin()}, three);
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(*routes.posts, 0);

    // Without a declared length the body is cut off at the limit as it is read.
    std::string chunked_head = fmt::format(
        "POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\nTransfer-Encoding: chunked\r\nConnection: "
        "close\r\n\r\n",
        fx.port(), origin());
    std::string chunks;
    for (int i = 0; i < 3; ++i) {
        // One chunk is its size in hex (100000 for 1 MiB), a line break, the data and another line
        // break. Three of them make the same 3 MiB as above, with no total announced.
        chunks += fmt::format("{:x}\r\n{}\r\n", 1u << 20, std::string(1u << 20, 'y'));
    }
    // The zero-sized chunk ends the body, so the request is well formed and only its size can be
    // the reason for the 413.
    chunks += "0\r\n\r\n";
    EXPECT_EQ(raw_request(fx.port(), chunked_head + chunks).status, 413);
    EXPECT_EQ(*routes.posts, 0);

    // One mebibyte is within the ordinary limit. It also proves that the route works, so the zero
    // counts before it mean a refusal and not a broken handler.
    EXPECT_EQ(send("POST", "/api/settings", {origin()}, std::string(1u << 20, 'z')).status, 200);
    EXPECT_EQ(*routes.posts, 1);

    std::string ten(10u << 20, 'd');
    auto taken = send("POST", "/dink", {}, ten);
    EXPECT_EQ(taken.status, 200);
    // The handler must see all 10,485,760 bytes; a body cut short would still give a 200 but a
    // smaller count here.
    EXPECT_EQ(*routes.dink_bytes, ten.size());
}

// The rest of a refused body is never taken for another request on the same connection.
TEST_F(ServedTest, RefusedBodiesCannotSmuggleRequests) {
    // The doubled braces come out of fmt as "{}", the two bytes that Content-Length announces. The
    // request needs no Origin, so if the server ever read it as a request it would be accepted and
    // store 2 in dink_bytes.
    const std::string inner =
        fmt::format("POST /dink HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 2\r\n\r\n{{}}", fx.port());
    // The test's own last request ends the connection. Answers come in order, so whatever the server made of
    // the rest of a body would lie between the first answer and this one's 404 (or, where the server ended
    // the connection with the first answer, after it).
    const std::string last =
        fmt::format("GET /no/route HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", fx.port());
    // Everything after the first answer's head lands in reply.body, later answers included. Each
    // status line is found by its "HTTP/1.1 " prefix, nine characters long, so the number starts
    // at offset 9.
    auto later_statuses = [](const testing::RawReply& reply) {
        std::vector<int> out;
        for (auto at = reply.body.find("HTTP/1.1 "); at != std::string::npos; at = reply.body.find("HTTP/1.1 ", at + 1))
            out.push_back(std::atoi(reply.body.c_str() + at + 9));
        return out;
    };
    std::string small;
    for (int i = 0; i < 50; ++i) {
        small += inner;
    }
    // Grows past 3 MiB so that the body is refused for its size, while still consisting of nothing
    // but complete requests.
    std::string large;
    while (large.size() < (3u << 20)) {
        large += inner;
    }
    struct Case {
        std::string method, target;
        std::vector<std::string> headers;
        // A reference, so that the cases share small and large and do not copy them; both strings
        // must outlive the array.
        const std::string& body;
        int status;
    };
    const Case cases[] = {
        {"POST", "/api/settings", {"Origin: http://evil.example"}, small, 403},
        {"POST", "/dink", {"Host: 127.0.0.1:1"}, small, 403},
        {"POST", "/api/settings", {origin()}, large, 413},
        {"POST", "/no/route", {}, small, 404},
        {"PUT", "/api/settings", {origin()}, small, 405},
    };
    for (const auto& c : cases) {
        // The announced length covers all the copies of inner, so each of them is body by the
        // rules of HTTP and none is a request of its own.
        const std::string text = with_length(c.method, c.target, c.headers, std::to_string(c.body.size())) + c.body;
        auto reply = raw_request(fx.port(), text + last);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        const auto later = later_statuses(reply);
        // Nothing at all means that the server closed after its refusal, and a single 404 is the
        // answer to last. Any 200 in the list would be a /dink request read out of the refused
        // body.
        EXPECT_TRUE(later.empty() || later == std::vector<int>{404})
            << c.method << " " << c.target << ": " << ::testing::PrintToString(later);
    }
    // Catches a request that was run although its answer never reached the client.
    EXPECT_EQ(*routes.dink_bytes, 0u);
    EXPECT_EQ(*routes.posts, 0);
}

// A connection to the server that has sent `request` (nothing when empty) and read its whole answer,
// left open.
int open_connection(std::uint16_t port, const std::string& request = {}) {
    // The caller owns the returned descriptor and has to close it.
    const int fd = testing::connect_loopback(port);
    // ADD_FAILURE and not an ASSERT, because the fatal assertions of GoogleTest return without a
    // value and cannot be used in a function that returns int.
    if (fd < 0) ADD_FAILURE() << "connect";
    if (request.empty()) return fd;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // A server that stays silent makes recv fail after five seconds, so the test reports it and
    // does not hang.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    char buf[4096];
    // Reads until the blank line that ends the head. That is the whole answer only when there is
    // no body, as with the 404 asked for below, so a request with a body in its reply would leave
    // bytes behind.
    while (answer.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero means that the server closed the connection, and a negative value is an error or
        // the time-out; neither is expected on a connection that should stay open.
        if (n <= 0) {
            ADD_FAILURE() << "no answer on a kept-alive connection";
            break;
        }
        answer.append(buf, static_cast<std::size_t>(n));
    }
    return fd;
}

// Idle connections wait without holding a worker each: 32 workers and 64 idle connections.
TEST_F(ServedTest, ARequestIsAnsweredWhileManyConnectionsSitIdle) {
    const std::string kept_alive = fmt::format("GET /no/such/path HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", fx.port());
    std::vector<int> idle;
    // The first 32 have had an answer and wait for a next request; the 32 after them have never
    // sent a byte. Both kinds of idleness must leave workers free.
    for (int i = 0; i < 32; ++i) idle.push_back(open_connection(fx.port(), kept_alive));
    for (int i = 0; i < 32; ++i) idle.push_back(open_connection(fx.port()));
    // Well under the 5 s an idle connection may hold on to a worker.
    auto reply = raw_request(fx.port(), request_text("GET", "/api/status", fx.port(), {origin()}), 3000);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "status");
    // A kept-alive connection still takes its next request.
    const int again = idle.front();
    // Taken out of the list because it is closed separately; the final loop would otherwise close
    // the same descriptor twice.
    idle.erase(idle.begin());
    EXPECT_GE(::send(again, kept_alive.data(), kept_alive.size(), MSG_NOSIGNAL), 0);
    char buf[64] = {};
    // One byte less than the zero-filled buffer holds, so the text stays terminated for the
    // string_view built from it.
    EXPECT_GT(::recv(again, buf, sizeof buf - 1, 0), 0);
    EXPECT_TRUE(std::string_view(buf).starts_with("HTTP/1.1 404")) << buf;
    ::close(again);
    for (int fd : idle) ::close(fd);
}

// Announcing more body than the route takes is answered at once, without waiting for the body, and
// the connection ends there, so nothing sent after it counts as another request.
TEST_F(ServedTest, ABodyAnnouncedOverTheCapIsRefusedAtOnceAndTheConnectionCloses) {
    struct Case {
        std::string method, target;
        std::vector<std::string> headers;
        std::string length;
        int status;
    };
    // The limits are passed by a single byte or by a number too large for 64 bits. The wrong Host
    // row shows the guard coming before the size check: it gets 403 although its length is also
    // too large.
    const Case cases[] = {
        {"POST", "/dink", {}, "99999999999999999999", 413},
        {"POST", "/dink", {"Host: 127.0.0.1:1"}, "99999999999999999999", 403},
        {"POST", "/api/settings", {origin()}, std::to_string(kBodyLimit + 1), 413},
        // No route takes a PUT: refused as the route table refuses it, the body unread all the same.
        {"PUT", "/api/settings", {origin()}, std::to_string(kDinkBodyLimit + 1), 405},
    };
    // A request that would succeed with 200 if it were read as one. It stands where the announced
    // body should begin, so the server must discard it.
    const std::string inner =
        fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n\r\n", fx.port(), origin());
    for (const auto& c : cases) {
        const std::string text = with_length(c.method, c.target, c.headers, c.length) + inner;
        // The rest of the body never comes; waiting for it would take the server's 5 s read time-out.
        auto reply = raw_request(fx.port(), text, 3000);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        EXPECT_TRUE(reply.closed) << c.method << " " << c.target;
        EXPECT_EQ(reply.header("connection"), "close") << c.method << " " << c.target;
        // A second status line after the first head would mean that inner had been answered.
        EXPECT_EQ(reply.body.find("HTTP/1.1"), std::string::npos) << c.method << " " << c.target;
    }
    EXPECT_EQ(*routes.dink_bytes, 0u);
    EXPECT_EQ(*routes.posts, 0);
}

TEST_F(ServedTest, HandlerVaryIsReplacedOnlyWhenOriginAccepted) {
    // /api/status needs an Origin; with one, the handler's own Vary gives way to "Origin".
    auto reply = send("GET", "/api/status", {origin()});
    EXPECT_EQ(reply.headers.count("vary"), 1u);
    EXPECT_EQ(reply.header("vary"), "Origin");
}

TEST(ServerStart, TakenPortLogsAndStoresTheSentence) {
    testing::TempDir dir;
    // The log has to be open before the server is started, since the failure is read back from
    // this file.
    ASSERT_TRUE(state::open_log(dir / "app.log"));

    // Keeps the port occupied for as long as it is in scope, so it must outlive the call to start.
    const testing::ListeningPort taken;
    const std::uint16_t port = taken.port();
    auto started = Server::start(build_router({}), {.port = port});
    ASSERT_FALSE(started);

    std::string log = testing::read_text(dir / "app.log");
    EXPECT_NE(log.find(fmt::format("Can't listen on port {}: Address already in use", port)), std::string::npos) << log;
    // The returned message tells the user what to change, while the log line above keeps the
    // system's own wording.
    EXPECT_EQ(
        started.error().message,
        fmt::format("Port {} is already in use. Change \"port\" in config.json (and in Dink's webhook URLs).", port));
}

TEST(ServerStart, CoreTableMountsTheRoutesThatExist) {
    RouteTable table;
    // The table is only matched and no handler runs, so nothing is read from this folder.
    const auto parts = testing::make_parts("/data");
    add_core_routes(table, parts.state, testing::live_timeline_parts(parts));
    EXPECT_TRUE(table.match("/api/timeline"));
    EXPECT_TRUE(table.match("/media/snap/1/playlist.m3u8"));
    EXPECT_TRUE(table.match("/media/seg/1/seg_000001.ts"));
    EXPECT_TRUE(table.match("/media/kept/1/1_seg_000001.ts"));
}

}  // namespace
}  // namespace tickreel::server
