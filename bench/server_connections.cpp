// How long GET /api/status takes over loopback, and how much memory the process holds at its peak, beside
// the same with no other connection: with 64 idle connections (32 kept alive after a request, 32 that
// never sent anything), with 64 slow senders (a byte every 2 s) and 32 open never-ending answers (as live
// views are), with more slow senders of a head than the server may hold, with three clients sending
// endless header lines, with 32 senders dripping a 3 MB body, with 4 and 8 senders of a 16 MiB body held
// one byte short of its end, with 96 never-ending answers asked for (more than may run), and with 32 and
// 100 clients that don't read a 13 MB footage segment asked of the program's real media route. Prints the
// median and the slowest of 50 answers each way, how many came at all, and the peak memory during each;
// the goal under load is a median under 50 ms and a peak under twice idle plus the bytes in flight.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/heap.h"
#include "server/answer.h"
#include "intake/dink_webhook.h"
#include "server/media.h"
#include "server/router.h"
#include "server/routes_intake.h"
#include "server/server.h"
#include "state/app_state.h"
#include "state/storage/game_events.h"
#include "support/loopback.h"
#include "memory.h"
#include "tiny.h"

using namespace tickreel;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const int kIdle = sized(64, 4);
const int kSlow = sized(64, 4);
const int kStreams = sized(32, 2);
const int kAnswers = sized(50, 3);
const int kFlooders = sized(3, 1);
const int kDrippers = sized(32, 2);
const int kViewsAsked = sized(96, 66);  // past the 64 that may run at once
const int kNonReaders = sized(32, 2);
const int kManyNonReaders = sized(100, 3);
// More slow senders of a head than the server holds: its cap, set low enough that the benchmark's own
// sockets and the server's fit within the descriptors a process may hold.
const std::size_t kCap = sized<std::size_t>(256, 8);
const int kPastCap = sized(600, 12);
const int kParallelPosts = sized(32, 2);
const std::size_t kPostBytes = sized<std::size_t>(15u << 20, 64u << 10);
const std::size_t kLargeBody = sized<std::size_t>(16u << 20, 1u << 20);
const std::size_t kSegmentBytes = sized<std::size_t>(13'400'000, 1'000'000);
const char* const kSegment = "/media/seg/1700000000000/seg_000001.ts";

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

// Milliseconds of each status answer that came, from connecting to the server's close, sorted; an answer
// that doesn't come within 5 s is given up.
struct Times {
    std::vector<double> answered;
    int asked = 0;
};
Times answer_times(std::uint16_t port) {
    Times times;
    for (int i = 0; i < kAnswers; ++i, ++times.asked) {
        const auto start = Steady::now();
        const int fd = testing::connect_loopback(port);
        if (fd < 0) continue;
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const bool came = send_and_read_head(fd, status_request(port)).starts_with("HTTP/1.1 200");
        char rest[1 << 16];
        while (::recv(fd, rest, sizeof rest, 0) > 0) {}
        ::close(fd);
        if (came) times.answered.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    std::sort(times.answered.begin(), times.answered.end());
    return times;
}

void print(const std::string& what, const Times& times) {
    if (times.answered.empty()) {
        std::printf("%-44s none of %d answered   peak %7.1f MB\n", what.c_str(), times.asked, memory_mb("VmHWM"));
        return;
    }
    std::printf("%-44s median %8.2f ms   slowest %8.2f ms   %2zu of %d   peak %7.1f MB\n", what.c_str(),
                times.answered[times.answered.size() / 2], times.answered.back(), times.answered.size(), times.asked,
                memory_mb("VmHWM"));
}

// Measures the status answers while `attack` holds its connections open, with the peak memory of that
// time (the attack's own sending done, so what its clients built to send isn't counted).
void under(const std::string& what, std::uint16_t port, const std::function<std::function<void()>(std::uint16_t)>& attack) {
    const auto end = attack(port);
    reset_peak();
    print(what, answer_times(port));
    end();
}

// A connection that has sent `text`, left open.
int open_with(std::uint16_t port, const std::string& text) {
    const int fd = testing::connect_loopback(port);
    if (fd >= 0 && !text.empty()) ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    return fd;
}

void close_all(const std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
}

// Sends the next byte of `text` on each of `fds` every `every` until `done`.
void trickle(const std::vector<int>& fds, const std::string& text, std::chrono::milliseconds every,
             const std::atomic<bool>& done) {
    for (std::size_t at = 1; at < text.size() && !done; ++at) {
        for (auto waited = std::chrono::milliseconds(0); waited < every && !done; waited += std::chrono::milliseconds(100))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int fd : fds) ::send(fd, &text[at], 1, MSG_NOSIGNAL);
    }
}

// Connections that each sent the first byte of `text` and get the next one every `every`, for as long
// as the measuring runs.
std::function<void()> trickling(std::uint16_t port, const std::string& text, int count, std::chrono::milliseconds every) {
    auto fds = std::make_shared<std::vector<int>>();
    for (int i = 0; i < count; ++i) fds->push_back(open_with(port, text.substr(0, 1)));
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto sender = std::make_shared<std::thread>([=] { trickle(*fds, text, every, *done); });
    return [=] {
        *done = true;
        sender->join();
        close_all(*fds);
    };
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

// `count` senders of a large body each holding its last byte.
std::function<void()> holding_large_bodies(std::uint16_t port, int count) {
    const std::string body(kLargeBody, '{');
    const std::string text = fmt::format("POST /dink HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: {}\r\n\r\n{}",
                                         port, body.size(), std::string_view(body).substr(0, body.size() - 1));
    std::vector<int> fds;
    std::vector<std::thread> sending;
    for (int i = 0; i < count; ++i) {
        fds.push_back(testing::connect_loopback(port));
        sending.emplace_back([&text, fd = fds.back()] { testing::send_what_is_taken(fd, text); });
    }
    for (auto& t : sending) t.join();
    return [fds] { close_all(fds); };
}

// A connection with a small receive buffer that asks for `target` and then reads nothing.
int never_reading(std::uint16_t port, const std::string& target) {
    const int fd = testing::connect_loopback(port, 4096);
    const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", target, port);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

std::function<void()> not_reading(std::uint16_t port, int count) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) fds.push_back(never_reading(port, kSegment));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // their answers have filled the sockets
    return [fds] { close_all(fds); };
}

// The routes: the status answers at once, so its figures are the server's own; Dink's webhook and the
// footage are the program's own routes, the footage over a buffer folder with one segment.
server::RouteTable routes(const std::shared_ptr<state::AppState>& app, dink::RecentDinkKeys& recent,
                          std::shared_ptr<const storage::GameEvents> events) {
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
    server::add_dink_route(table, recent, events, SystemClock::instance());
    server::add_media_routes(table, app);
    return table;
}

std::shared_ptr<state::AppState> footage_state(const fs::path& root) {
    auto app = std::make_shared<state::AppState>(root / "data", state::Config::defaults(), root / "recordings",
                                                 root / "clips");
    const fs::path run = root / "recordings" / "buffer" / "1700000000000";
    fs::create_directories(run);
    std::ofstream(run / "seg_000001.ts", std::ios::binary) << std::string(kSegmentBytes, 'G');
    return app;
}

// `count` Dink posts at once, each a notification padded to `bytes`; the seconds until all are answered.
double parallel_posts(std::uint16_t port, int count, std::size_t bytes) {
    std::string notification = R"({"type":"DEATH","playerName":"Ivo","extra":{"killerName":")";
    notification += std::string(bytes - notification.size() - 4, 'k') + "\"}}";
    const std::string text = fmt::format("POST /dink HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                                         "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                         port, notification.size(), notification);
    const auto start = Steady::now();
    std::vector<std::thread> posting;
    for (int i = 0; i < count; ++i)
        posting.emplace_back([&] {
            const int fd = testing::connect_loopback(port);
            char buf[4096];
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            while (::recv(fd, buf, sizeof buf, 0) > 0) {}
            ::close(fd);
        });
    for (auto& t : posting) t.join();
    return std::chrono::duration<double>(Steady::now() - start).count();
}

std::function<void()> nothing(std::uint16_t) {
    return [] {};
}

}  // namespace

int main() {
    platform::give_back_large_blocks();  // as the program does at start
    const fs::path root = fs::temp_directory_path() / fmt::format("tickreel-bench-connections-{}", ::getpid());
    auto app = footage_state(root);
    dink::RecentDinkKeys recent;
    auto events = std::make_shared<const storage::GameEvents>(
        storage::EventRecords{std::make_shared<storage::EventJournal>(), std::make_shared<storage::HeardFrom>(),
                              nullptr},
        std::vector<storage::EventListener>{}, SystemClock::instance());
    auto server =
        server::Server::start(routes(app, recent, events), server::ServerOptions{.port = 0, .max_connections = kCap});
    if (!server) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const std::uint16_t port = (*server)->port();

    under("no other connection", port, nothing);
    const double idle_mb = memory_mb("VmRSS");

    under(fmt::format("{} idle connections", kIdle), port, [](std::uint16_t port) {
        std::vector<int> idle;
        const std::string kept_alive = fmt::format("GET /no/such/path HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
        for (int i = 0; i < kIdle; ++i) {
            idle.push_back(testing::connect_loopback(port));
            if (i < kIdle / 2) send_and_read_head(idle.back(), kept_alive);
        }
        return std::function<void()>([idle] { close_all(idle); });
    });
    under(fmt::format("{} slow senders, {} open streams", kSlow, kStreams), port, [](std::uint16_t port) {
        std::vector<int> streams;
        const std::string stream = fmt::format("GET /stream HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
        for (int i = 0; i < kStreams; ++i) {
            streams.push_back(testing::connect_loopback(port));
            send_and_read_head(streams.back(), stream);
        }
        const std::string slow_text =
            fmt::format("POST /dink HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 2\r\n\r\n{{}}", port);
        auto stop = trickling(port, slow_text, kSlow, std::chrono::seconds(2));
        std::this_thread::sleep_for(std::chrono::seconds(3));  // two bytes in: every slow sender has begun
        return std::function<void()>([stop, streams] {
            stop();
            close_all(streams);
        });
    });
    under(fmt::format("{} slow heads past a cap of {}", kPastCap, kCap), port, [](std::uint16_t port) {
        const std::string head = fmt::format("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
        auto stop = trickling(port, head, kPastCap, std::chrono::seconds(3));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return stop;
    });
    under(fmt::format("{} endless heads", kFlooders), port, [](std::uint16_t port) {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto flooders = std::make_shared<std::vector<std::thread>>();
        for (int i = 0; i < kFlooders; ++i) flooders->emplace_back([=] { flood_head(port, *stop); });
        return std::function<void()>([=] {
            *stop = true;
            for (auto& t : *flooders) t.join();
        });
    });
    under(fmt::format("{} senders dripping a 3 MB body", kDrippers), port, [](std::uint16_t port) {
        const std::string dripping =
            fmt::format("POST /dink HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 3000000\r\n\r\n{{", port);
        std::vector<int> drippers;
        for (int i = 0; i < kDrippers; ++i) drippers.push_back(open_with(port, dripping.substr(0, dripping.size() - 1)));
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto drip = std::make_shared<std::thread>(
            [=] { trickle(drippers, dripping.substr(dripping.size() - 2) + std::string(100, 'x'), std::chrono::seconds(2), *done); });
        std::this_thread::sleep_for(std::chrono::seconds(3));  // every dripper has begun its body
        return std::function<void()>([=] {
            *done = true;
            drip->join();
            close_all(drippers);
        });
    });
    for (int senders : {4, 8})
        under(fmt::format("{} senders holding a {} MiB body", senders, kLargeBody >> 20), port,
              [senders](std::uint16_t port) { return holding_large_bodies(port, senders); });
    {
        std::size_t refused = 0;
        under(fmt::format("{} streams asked for", kViewsAsked), port, [&refused](std::uint16_t port) {
            std::vector<int> views;
            const std::string stream = fmt::format("GET /stream HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
            for (int i = 0; i < kViewsAsked; ++i) {
                views.push_back(testing::connect_loopback(port));
                if (send_and_read_head(views.back(), stream).starts_with("HTTP/1.1 503")) ++refused;
            }
            return std::function<void()>([views] { close_all(views); });
        });
        std::printf("  (%zu of them refused)\n", refused);
    }
    for (int readers : {kNonReaders, kManyNonReaders})
        under(fmt::format("{} clients not reading a {:.1f} MB segment", readers, kSegmentBytes / 1e6), port,
              [readers](std::uint16_t port) { return not_reading(port, readers); });
    {
        reset_peak();
        const double seconds = parallel_posts(port, kParallelPosts, kPostBytes);
        std::printf("%d Dink posts of %.1f MB at once: all answered in %.2f s, peak %.1f MB (the clients' own\n"
                    "  copies of the post included)\n",
                    kParallelPosts, kPostBytes / 1e6, seconds, memory_mb("VmHWM"));
    }
    std::printf("memory: %.1f MB idle; goal: each peak under twice idle plus the bytes in flight\n", idle_mb);
    server->reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
