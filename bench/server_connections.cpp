// How long a request takes over loopback with 64 idle connections open (32 kept alive after a
// request, 32 that never sent anything), with 64 slow senders (a byte every 2 s) and 32 open
// never-ending answers (as live views are), with three clients sending endless header lines, with 32
// senders dripping a 3 MB body, with 96 never-ending answers asked for (more than may run), and with
// 32 clients that don't read a large answer, beside the same with none open. Prints the median and the
// slowest of 50 answers each way; the goal under load is 100 ms at most, and the process's peak memory
// at most twice what it holds idle. The route answers at once, so the figures are the server's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "server/answer.h"
#include "server/router.h"
#include "server/server.h"
#include "support/loopback.h"
#include "tiny.h"

using namespace tickreel;
using Steady = std::chrono::steady_clock;

namespace {

const int kIdle = sized(64, 4);
const int kSlow = sized(64, 4);
const int kStreams = sized(32, 2);
const int kAnswers = sized(50, 3);
const int kFlooders = sized(3, 1);
const int kDrippers = sized(32, 2);
const int kViewsAsked = sized(96, 66);  // past the 64 that may run at once
const int kNonReaders = sized(32, 2);

// Sends the request and reads until the answer's head has come, or the server closes.
std::string send_and_read_head(int fd, const std::string& request) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[1 << 16];
    for (ssize_t n; answer.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    return answer;
}

std::string status_request(std::uint16_t port) {
    return fmt::format(
        "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: http://127.0.0.1:{0}\r\n"
        "Connection: close\r\n\r\n",
        port);
}

// Milliseconds of each status answer, from connecting to the server's close, sorted.
std::vector<double> answer_times(std::uint16_t port) {
    std::vector<double> times;
    for (int i = 0; i < kAnswers; ++i) {
        const auto start = Steady::now();
        const int fd = testing::connect_loopback(port);
        send_and_read_head(fd, status_request(port));
        char rest[1 << 16];
        while (::recv(fd, rest, sizeof rest, 0) > 0) {}
        ::close(fd);
        times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times;
}

// A connection that has sent `text`, left open.
int open_with(std::uint16_t port, const std::string& text) {
    const int fd = testing::connect_loopback(port);
    if (!text.empty()) ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    return fd;
}

// Sends the next byte of `text` on each of `fds` every 2 s until `done`.
void trickle(const std::vector<int>& fds, const std::string& text, const std::atomic<bool>& done) {
    for (std::size_t at = 1; at < text.size() && !done; ++at) {
        for (int tick = 0; tick < 20 && !done; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int fd : fds) ::send(fd, &text[at], 1, MSG_NOSIGNAL);
    }
}

void print(const char* what, const std::vector<double>& times) {
    std::printf("%-40s median %8.2f ms   slowest %8.2f ms\n", what, times[times.size() / 2], times.back());
}

// A line of /proc/self/status in megabytes: "VmRSS" (now) or "VmHWM" (the peak).
double memory_mb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0;
}

// Sends header lines as fast as the server takes them, on a new connection each time the server closes
// one, until `done`.
void flood_head(std::uint16_t port, const std::atomic<bool>& done) {
    std::string lines = fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", port);
    while (lines.size() < (1 << 16)) lines += "a:b\r\n";
    const std::string_view more = std::string_view(lines).substr(lines.find("a:b"));
    while (!done) {
        const int fd = testing::connect_loopback(port);
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        for (bool first = true; !done; first = false) {
            const std::string_view chunk = first ? std::string_view(lines) : more;
            if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        }
        ::close(fd);
    }
}

// A connection with a small receive buffer that asks for `target` and then reads nothing.
int never_reading(std::uint16_t port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", target, port);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

}  // namespace

int main() {
    server::RouteTable table;
    table.get("/api/status", [](const server::Call&, httplib::Response& response) {
        server::answer_json(response, {{"recording", true}});
    });
    // Never ends while the client reads, like a live view.
    table.get(
        "/stream",
        [](const server::Call&, httplib::Response& response) {
            response.status = 200;
            response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return sink.write("part", 4);
            });
        },
        {.long_lived = true});
    table.post("/dink", [](const server::Call&, httplib::Response& response) { response.status = 204; },
               {.body_limit = server::kDinkBodyLimit});
    // A gigabyte made as it is written, like a large media file.
    table.get("/big", [](const server::Call&, httplib::Response& response) {
        response.set_content_provider(std::size_t{1} << 30, "application/octet-stream",
                                      [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                          static const std::string block(1 << 16, 'x');
                                          return sink.write(block.data(), std::min(length, block.size()));
                                      });
    });
    auto server = server::Server::start(std::move(table), server::ServerOptions{.port = 0});
    if (!server) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const std::uint16_t port = (*server)->port();

    print("no other connection", answer_times(port));
    const double idle_mb = memory_mb("VmRSS");

    std::vector<int> idle;
    const std::string kept_alive = fmt::format("GET /no/such/path HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
    for (int i = 0; i < kIdle; ++i) {
        const int fd = testing::connect_loopback(port);
        if (i < kIdle / 2) send_and_read_head(fd, kept_alive);
        idle.push_back(fd);
    }
    print(fmt::format("{} idle connections", kIdle).c_str(), answer_times(port));

    for (int fd : idle) ::close(fd);

    std::vector<int> streams;
    const std::string stream = fmt::format("GET /stream HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
    for (int i = 0; i < kStreams; ++i) {
        streams.push_back(testing::connect_loopback(port));
        send_and_read_head(streams.back(), stream);
    }
    const std::string slow_text = fmt::format(
        "POST /dink HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 2\r\n\r\n{{}}", port);
    std::vector<int> slow;
    for (int i = 0; i < kSlow; ++i) slow.push_back(open_with(port, slow_text.substr(0, 1)));
    std::atomic<bool> done{false};
    std::thread sender([&] { trickle(slow, slow_text, done); });
    std::this_thread::sleep_for(std::chrono::seconds(3));  // two bytes in: every slow sender has begun
    print(fmt::format("{} slow senders, {} open streams", kSlow, kStreams).c_str(), answer_times(port));
    done = true;
    sender.join();
    for (int fd : slow) ::close(fd);
    for (int fd : streams) ::close(fd);

    {
        std::atomic<bool> stop{false};
        std::vector<std::thread> flooders;
        for (int i = 0; i < kFlooders; ++i) flooders.emplace_back([&] { flood_head(port, stop); });
        print(fmt::format("{} endless heads", kFlooders).c_str(), answer_times(port));
        stop = true;
        for (auto& t : flooders) t.join();
        std::printf("memory after them: %.1f MB, %.1f MB at the peak\n", memory_mb("VmRSS"), memory_mb("VmHWM"));
    }
    {
        const std::string dripping =
            fmt::format("POST /dink HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 3000000\r\n\r\n{{", port);
        std::vector<int> drippers;
        for (int i = 0; i < kDrippers; ++i) drippers.push_back(open_with(port, dripping.substr(0, dripping.size() - 1)));
        std::atomic<bool> dripped{false};
        std::thread drip([&] { trickle(drippers, dripping.substr(dripping.size() - 2) + std::string(100, 'x'), dripped); });
        std::this_thread::sleep_for(std::chrono::seconds(3));  // every dripper has begun its body
        print(fmt::format("{} senders dripping a 3 MB body", kDrippers).c_str(), answer_times(port));
        dripped = true;
        drip.join();
        for (int fd : drippers) ::close(fd);
    }
    {
        std::vector<int> views;
        std::size_t refused = 0;
        for (int i = 0; i < kViewsAsked; ++i) {
            views.push_back(testing::connect_loopback(port));
            if (send_and_read_head(views.back(), stream).starts_with("HTTP/1.1 503")) ++refused;
        }
        print(fmt::format("{} streams asked for ({} refused)", kViewsAsked, refused).c_str(), answer_times(port));
        for (int fd : views) ::close(fd);
    }
    {
        std::vector<int> readers;
        for (int i = 0; i < kNonReaders; ++i) readers.push_back(never_reading(port, "/big"));
        std::this_thread::sleep_for(std::chrono::seconds(1));  // their answers have filled the sockets
        print(fmt::format("{} clients not reading 1 GB", kNonReaders).c_str(), answer_times(port));
        for (int fd : readers) ::close(fd);
    }
    std::printf("memory: %.1f MB idle, %.1f MB at the peak (goal: at most twice idle)\n", idle_mb,
                memory_mb("VmHWM"));
    server->reset();
    return 0;
}
