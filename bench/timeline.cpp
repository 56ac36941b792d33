// How long the live timeline takes for an 8-hour buffer: 14,400 segments of 2 s in 8 runs and
// 100,000 game events. Prints the index load time, the time to build the answer in memory and the
// time for GET /api/timeline over a real loopback connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "buffer/buffer.h"
#include "buffer/segment.h"
#include "server/router.h"
#include "server/server.h"
#include "server/timeline.h"
#include "state/app_state.h"

namespace fs = std::filesystem;
using namespace tickreel;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 8;
constexpr int kSegments = 14'400;
constexpr int kEvents = 100'000;
constexpr std::int64_t kStartMs = 1'700'000'000'000;

double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

void write_buffer(const fs::path& buffer) {
    const int per_run = kSegments / kRuns;
    for (int r = 0; r < kRuns; ++r) {
        const std::int64_t run_start = kStartMs + std::int64_t{r} * per_run * 2000;
        const std::string run = std::to_string(run_start);
        fs::create_directories(buffer / run);
        std::ofstream index(buffer / run / "index.jsonl", std::ios::binary);
        for (int i = 0; i < per_run; ++i) {
            buffer::Segment s{run, fmt::format("seg_{:06}.ts", i), run_start + i * 2000, 2.0, run_start + i * 2000 + 2100, 1'500'000};
            std::ofstream(buffer / run / s.file).put('x');
            index << buffer::segment_line(s);
        }
    }
}

void add_events(state::AppState& state) {
    std::lock_guard lock(state.event_journal_lock);
    auto& events = state.event_journal.events;
    events.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        const std::int64_t ts = kStartMs + std::int64_t{i} * 288;  // spread over the 8 hours
        switch (i % 4) {
            case 0:
                events.push_back({{"type", "tick"}, {"ts", ts}, {"tick", i}, {"hp", 90}, {"maxHp", 99}, {"prayer", 50}, {"maxPrayer", 70}});
                break;
            case 1:
                events.push_back({{"type", "attack"}, {"ts", ts}, {"tick", i}, {"anim", 422}, {"target", "Zulrah"}});
                break;
            case 2:
                events.push_back({{"type", "damage_taken"}, {"ts", ts}, {"tick", i}, {"amount", 12}, {"hitsplat", "damage"}});
                break;
            default:
                events.push_back({{"type", "npc_kill"}, {"ts", ts}, {"npc", "Zulrah"}, {"source", "dink"}});
        }
    }
}

// One GET over a fresh loopback connection; returns the body size.
std::size_t http_get(std::uint16_t port, const std::string& target) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return 0;
    }
    std::string request = fmt::format(
        "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: http://127.0.0.1:{}\r\nConnection: close\r\n\r\n", target,
        port, port);
    ::send(fd, request.data(), request.size(), 0);
    std::size_t total = 0;
    char buf[1 << 16];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return total;
}

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / fmt::format("tickreel-bench-timeline-{}", ::getpid());
    fs::create_directories(root / "data");
    const fs::path buffer_dir = root / "recordings" / "buffer";
    fs::create_directories(buffer_dir);
    write_buffer(buffer_dir);

    state::Config config;
    auto app = std::make_shared<state::AppState>(root / "data", config, root / "recordings", root / "clips");
    const server::Subsystems parts{
        .buffer_index = std::make_shared<buffer::IndexCell>(),
        .snapshots = std::make_shared<server::SnapshotRegistry>(),
        .audio_streams = std::make_shared<state::AudioStreams>(root / "data" / "audio-streams.json"),
        .recorder = std::make_shared<recorder::PublishedStatus>(),
        .combat_log = std::make_shared<combatlog::ReaderStatus>(),
        .drive = std::make_shared<storage::DriveStatus>(),
    };

    auto start = Steady::now();
    auto opened = buffer::BufferIndex::open(buffer_dir);
    parts.buffer_index->with([&](buffer::BufferIndex& index) { index = std::move(opened); });
    const double load_ms = ms_since(start);
    add_events(*app);

    start = Steady::now();
    auto answer = server::live_timeline_json(std::string("0"), *app, parts);
    const double build_ms = ms_since(start);

    auto started = server::Server::start(app, server::build_router(parts, {}), server::ServerOptions{.port = 0});
    if (!started) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    const std::uint16_t port = (*started)->port();
    http_get(port, "/api/timeline?hold=0");  // warm the connection path
    constexpr int kRounds = 5;
    double best = 1e300;
    double sum = 0;
    std::size_t bytes = 0;
    for (int i = 0; i < kRounds; ++i) {
        start = Steady::now();
        bytes = http_get(port, "/api/timeline?hold=0");
        const double t = ms_since(start);
        best = std::min(best, t);
        sum += t;
    }
    (*started)->stop();

    std::printf("buffer: %zu segments in %d runs, %d events\n", answer["segments"].size(), kRuns, kEvents);
    std::printf("index load (BufferIndex::open): %.1f ms\n", load_ms);
    std::printf("timeline answer built in memory: %.1f ms\n", build_ms);
    std::printf("GET /api/timeline over loopback: best %.1f ms, mean %.1f ms of %d, %zu bytes\n", best, sum / kRounds,
                kRounds, bytes);
    fs::remove_all(root);
    return 0;
}
