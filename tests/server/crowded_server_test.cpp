// Local clients that crowd the server, over its real routes on 127.0.0.1: more slow connections than it
// may hold, large bodies held short of their last byte, bodies in tiny chunks, and clients that don't read
// a large footage file. The API goes on answering under each.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/peers.h"
#include "server_fixture.h"
#include "support/loopback.h"

namespace tickreel::server {
namespace {

using namespace std::chrono_literals;

// The viewer's poll of the timeline, as its page sends it.
std::string poll_request(std::uint16_t port, bool close) {
    return fmt::format("GET /api/timeline HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: http://127.0.0.1:{0}\r\n{1}\r\n",
                       port, close ? "Connection: close\r\n" : "");
}

testing::RawReply poll(std::uint16_t port) { return testing::raw_request(port, poll_request(port, true), 20'000); }

// Posts that take a body, answered at once: one with Dink's limit, one with an ordinary route's.
void posts(RouteTable& table) {
    table.post("/dink", [](const Call&, httplib::Response& response) { response.status = 204; },
               {.body_limit = kDinkBodyLimit});
    table.post("/api/note", [](const Call&, httplib::Response& response) { response.status = 204; });
}

// Reads one answer with a Content-Length from `fd`, leaving the connection open; its status, 0 for none.
int read_one_answer(int fd) {
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[4096];
    for (;;) {
        const auto head_end = got.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            const auto length_at = got.find("Content-Length: ");
            const std::size_t length = length_at < head_end ? std::stoul(got.substr(length_at + 16)) : 0;
            if (got.size() >= head_end + 4 + length) return std::stoi(got.substr(9, 3));
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return 0;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

// Past the cap, connections that began a request long ago make room as idle ones do, the oldest first;
// the viewer's kept-alive connection, idle between its polls, is the last to go.
TEST(CrowdedServer, SlowSendersPastTheCapMakeRoomAndTheViewersConnectionIsKept) {
    testing::ServerFixture fx{{}, std::nullopt, ServerOptions{.request_deadline = 120s, .max_connections = 16}};
    const int viewer = testing::connect_loopback(fx.port());
    testing::send_what_is_taken(viewer, poll_request(fx.port(), false));
    ASSERT_EQ(read_one_answer(viewer), 200);

    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(testing::connect_loopback(fx.port()));
        ::send(slow.back(), "G", 1, MSG_NOSIGNAL);
    }
    std::vector<bool> gone(slow.size(), false);
    EXPECT_TRUE(testing::wait_until(
        [&] {
            for (std::size_t i = 0; i < slow.size(); ++i) gone[i] = gone[i] || testing::closed_by_server(slow[i]);
            return std::count(gone.begin(), gone.end(), true) >= 25;
        },
        30s));
    EXPECT_EQ(poll(fx.port()).status, 200);
    testing::send_what_is_taken(viewer, poll_request(fx.port(), false));
    EXPECT_EQ(read_one_answer(viewer), 200);
    for (int fd : slow) ::close(fd);
    ::close(viewer);
}

// Five large bodies held one byte short of their end take more than the bytes the server gathers at once;
// a small request is read and answered all the same.
TEST(CrowdedServer, LargeBodiesHeldShortOfTheirEndLeaveTheApiAnswering) {
    testing::ServerFixture fx{{posts}, std::nullopt, ServerOptions{.request_deadline = 120s}};
    const std::string body(16u << 20, 'x');
    const std::string head = fmt::format(
        "POST /dink HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
        fx.port(), body.size());
    std::vector<int> senders;
    std::vector<std::thread> sending;
    for (int i = 0; i < 5; ++i) {
        senders.push_back(testing::connect_loopback(fx.port()));
        sending.emplace_back([&, fd = senders.back()] {
            testing::send_what_is_taken(fd, head);
            testing::send_what_is_taken(fd, std::string_view(body).substr(0, body.size() - 1));
        });
    }
    for (auto& t : sending) t.join();
    EXPECT_EQ(poll(fx.port()).status, 200);
    for (int fd : senders) ::close(fd);
}

// Framing of one byte per chunk would make a body take several times its limit of what the server
// gathers: past a small allowance the body is refused as too large, without waiting for its end.
TEST(CrowdedServer, ABodyInTinyChunksIsRefusedOnceItsFramingPassesItsAllowance) {
    testing::ServerFixture fx{{posts}, std::nullopt, ServerOptions{.request_deadline = 120s}};
    std::string text = fmt::format(
        "POST /api/note HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: http://127.0.0.1:{0}\r\n"
        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
        fx.port());
    while (text.size() < (3u << 20)) text += "1\r\nx\r\n";
    const int fd = testing::connect_loopback(fx.port());
    std::thread sending([&] { testing::send_what_is_taken(fd, text); });
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    sending.join();
    ASSERT_GT(n, 0) << "no answer while the body was held";
    EXPECT_TRUE(std::string(buf, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 413")) << std::string(buf, n);
    ::close(fd);
}

// What this process holds in memory now, in megabytes.
double resident_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Clients that ask for a large footage file and read none of it hold no request worker, and the file is
// read as it is sent rather than held whole for each of them: the API answers, and memory stays far below
// what 40 copies of the file would take.
TEST(CrowdedServer, ClientsThatDontReadAFootageFileLeaveTheApiAnsweringAndTheFileOnDisk) {
    testing::ServerFixture fx;
    const auto run = fx.buffer_dir() / "1700000000000";
    std::filesystem::create_directories(run);
    const std::size_t size = 8u << 20;
    testing::write_text(run / "seg_000001.ts", std::string(size, 'G'));
    const double before = resident_mb();
    std::vector<int> readers;
    for (int i = 0; i < 40; ++i) {
        const int fd = testing::connect_loopback(fx.port(), 4096);
        ASSERT_GE(fd, 0);
        testing::send_what_is_taken(
            fd, fmt::format("GET /media/seg/1700000000000/seg_000001.ts HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n",
                            fx.port()));
        readers.push_back(fd);
    }
    // Every answer has begun to come.
    for (int fd : readers) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 20'000), 1);
    }
    EXPECT_LT(resident_mb() - before, 40.0 * size / (1 << 20) / 4);
    EXPECT_EQ(poll(fx.port()).status, 200);
    for (int fd : readers) ::close(fd);
}

}  // namespace
}  // namespace tickreel::server
