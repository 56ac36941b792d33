// The live timeline over an 8-hour buffer (14,400 segments of 2 s in 8 runs) and a journal of 100,000
// game events (tick rows, attacks, hits, kills). Prints:
// - the real program's time from its start to its first answer (median and best of 5 starts, and the
//   ratio of the medians), and its resident size after start and
//   after one GET /api/timeline and after 8 more, beside the same start on an empty data folder (what this
//   machine takes to start the program at all);
// - the buffer index and the journal read back, and the answer written in memory, each with the
//   processor time it took (on a busy machine the wall time adds the waits for a processor);
// - GET /api/timeline over loopback beside sending the same bytes, ready, through the same server.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "buffer/buffer.h"
#include "buffer/segment.h"
#include "server/router.h"
#include "server/routes_core.h"
#include "server/server.h"
#include "server/timeline.h"
#include "state/app_state.h"
#include "state/settings/config.h"
#include "state/storage/event_journal.h"
#include "program.h"
#include "tiny.h"

namespace fs = std::filesystem;
using namespace tickreel;
using Steady = std::chrono::steady_clock;

namespace {

const int kEvents = sized(100'000, 1'000);
const int kStarts = sized(5, 1);
// The buffer ends a minute ago, so the program's own upkeep finds nothing to trim.
const std::int64_t kStartMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
    8 * 3'600'000 + 60'000;

double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall time and this thread's processor time since it was made. On a busy machine the wall time adds
// the waits for a processor; the processor time is the work itself.
struct Stopwatch {
    Steady::time_point wall = Steady::now();
    double cpu = thread_cpu_ms();

    std::string text() const {
        return fmt::format("{:.1f} ms ({:.1f} ms of processor time)", ms_since(wall), thread_cpu_ms() - cpu);
    }
};

nlohmann::json game_event(int i) {
    const std::int64_t ts = kStartMs + std::int64_t{i} * 288;  // spread over the 8 hours
    switch (i % 4) {
        case 0:
            return {{"type", "tick"}, {"ts", ts},     {"tick", i},      {"hp", 90},
                    {"maxHp", 99},    {"prayer", 50}, {"maxPrayer", 70}};
        case 1:
            return {{"type", "attack"}, {"ts", ts}, {"tick", i}, {"anim", 422}, {"target", "Zulrah"}};
        case 2:
            return {{"type", "damage_taken"}, {"ts", ts}, {"tick", i}, {"amount", 12}, {"hitsplat", "damage"}};
        default:
            return {{"type", "npc_kill"}, {"ts", ts}, {"npc", "Zulrah"}, {"source", "dink"}};
    }
}

void write_events(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < kEvents; ++i) out << storage::event_line(game_event(i)) << '\n';
}

// A port that was free a moment ago: one our own server was given.
std::uint16_t free_port() {
    auto probe = server::Server::start(server::RouteTable{}, server::ServerOptions{.port = 0});
    if (!probe) return 0;
    const std::uint16_t port = (*probe)->port();
    (*probe)->stop();
    return port;
}

// The program's resident size, and how much of it is its own memory rather than pages of its files
// (the program and its libraries).
struct Resident {
    double mb = 0;
    double anonymous_mb = 0;

    std::string text() const {
        return fmt::format("{:.1f} MB ({:.1f} MB its own, {:.1f} MB of files)", mb, anonymous_mb, mb - anonymous_mb);
    }
};

Resident resident(pid_t pid) {
    std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
    Resident out;
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with("Rss:")) out.mb = std::atof(line.c_str() + 4) / 1024.0;
        if (line.starts_with("Anonymous:")) out.anonymous_mb = std::atof(line.c_str() + 10) / 1024.0;
    }
    return out;
}

// A data folder as the program leaves it: config.json in the program's own form (so a start has nothing
// to rewrite), the buffer unless `empty`, and the journal unless `empty`.
void write_data_folder(const fs::path& root, const fs::path& data, std::uint16_t port, bool empty) {
    write_program_config(data, port);
    if (empty) return;
    write_buffer(data / "buffer", kStartMs, kBufferRuns, kBufferSegments);
    fs::copy_file(root / "events.jsonl", data / "events.jsonl");
}

// Answers after the first: each registers a snapshot of its own, of which the program keeps the last 8.
const int kMoreAnswers = sized(8, 1);

struct ProgramFigures {
    Resident started;
    Resident after_timeline;
    Resident after_more;
    int timeline_status = 0;
    std::size_t timeline_bytes = 0;
};

// Starts the real program on `data`, waits for its first answer, asks /api/timeline once and then
// kMoreAnswers times, and ends it.
ProgramFigures run_program(const fs::path& data, const fs::path& runtime, std::uint16_t port) {
    ProgramFigures figures;
    const pid_t pid = start_program(data, runtime);
    (void)wait_for_first_answer(port, Steady::now());
    figures.started = resident(pid);
    std::tie(figures.timeline_status, figures.timeline_bytes) = http_get(port, "/api/timeline?hold=0");
    figures.after_timeline = resident(pid);
    for (int i = 0; i < kMoreAnswers; ++i) http_get(port, "/api/timeline?hold=0");
    figures.after_more = resident(pid);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return figures;
}

// The real program on a data folder holding the buffer and the journal, beside the same start on an
// empty data folder: what the machine itself takes to start the program.
void bench_program(const fs::path& root) {
    const fs::path runtime = root / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::uint16_t port = free_port();
    write_data_folder(root, root / "empty", port, true);
    write_data_folder(root, root / "program", port, false);

    const StartFigures empty_starts = starts_to_first_answer(root / "empty", runtime, port, kStarts);
    const StartFigures full_starts = starts_to_first_answer(root / "program", runtime, port, kStarts);
    const ProgramFigures empty = run_program(root / "empty", runtime, port);
    const ProgramFigures full = run_program(root / "program", runtime, port);

    std::printf(
        "program start to first answer: median %.1f ms, best %.1f ms of %d starts (goal at most 100 ms); with an "
        "empty data folder median %.1f ms, best %.1f ms; ratio of the medians %.2f (goal at most 2)\n",
        full_starts.median, full_starts.best, kStarts, empty_starts.median, empty_starts.best,
        full_starts.median / empty_starts.median);
    std::printf("resident after start: %s\n", full.started.text().c_str());
    std::printf("resident after one /api/timeline (%d, %zu bytes): %s (goal under 40 MB)\n", full.timeline_status,
                full.timeline_bytes, full.after_timeline.text().c_str());
    std::printf("resident after %d more: %s\n", kMoreAnswers, full.after_more.text().c_str());
    std::printf("with an empty data folder, after one /api/timeline: %s\n", empty.after_timeline.text().c_str());
}

// Best of `rounds` GETs of `target`.
double best_get_ms(std::uint16_t port, const std::string& target, int rounds, std::size_t& bytes) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Steady::now();
        bytes = http_get(port, target).second;
        best = std::min(best, ms_since(start));
    }
    return best;
}

// The timeline route beside a route that sends the same answer's bytes ready.
void bench_answer(const fs::path& root, const std::shared_ptr<state::AppState>& app,
                  const server::LiveTimelineParts& parts) {
    const Stopwatch index_load;
    auto opened = buffer::BufferIndex::open(root / "recordings" / "buffer", SystemClock::instance());
    parts.buffer_index->with([&](buffer::BufferIndex& index) { index = std::move(opened); });
    std::printf("buffer index load (BufferIndex::open): %s\n", index_load.text().c_str());
    const Stopwatch journal_load;
    const storage::EventJournal journal(root / "events.jsonl");
    std::printf("event journal read back: %s\n", journal_load.text().c_str());
    (void)journal;

    const Stopwatch build;
    const std::string ready = server::live_timeline_text(std::string("0"), parts);
    const std::string build_text = build.text();
    const Stopwatch rebuild;
    const bool same = server::live_timeline_text(std::string("0"), parts).size() == ready.size();
    const std::string rebuild_text = rebuild.text();

    server::RouteTable table;
    server::add_core_routes(table, app, parts);
    table.get("/ready", [&ready](const server::Call&, httplib::Response& response) {
        response.set_content(ready, "application/json");
    });
    auto started = server::Server::start(std::move(table), server::ServerOptions{.port = 0});
    if (!started) {
        std::fprintf(stderr, "server did not start\n");
        return;
    }
    const std::uint16_t port = (*started)->port();
    http_get(port, "/ready");  // warm the connection path
    constexpr int kRounds = 7;
    std::size_t answer_bytes = 0;
    std::size_t ready_bytes = 0;
    const double answer_ms = best_get_ms(port, "/api/timeline?hold=0", kRounds, answer_bytes);
    const double ready_ms = best_get_ms(port, "/ready", kRounds, ready_bytes);
    (*started)->stop();

    std::printf("timeline answer written in memory: %s, %zu bytes; again with nothing changed: %s%s\n",
                build_text.c_str(), ready.size(), rebuild_text.c_str(), same ? "" : " (of another size)");
    std::printf(
        "GET /api/timeline: best %.1f ms of %d (%zu bytes); the same bytes ready: best %.1f ms (%zu bytes); "
        "ratio %.2f (goal within 2)\n",
        answer_ms, kRounds, answer_bytes, ready_ms, ready_bytes, answer_ms / ready_ms);
}

}  // namespace

// `--keep` leaves the data folders behind (their path is printed) for profiling the program on them.
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool keep = argc > 1 && std::string_view(argv[1]) == "--keep";
    const fs::path root = fs::temp_directory_path() / fmt::format("tickreel-bench-timeline-{}", ::getpid());
    fs::create_directories(root / "data");
    write_buffer(root / "recordings" / "buffer", kStartMs, kBufferRuns, kBufferSegments);
    write_events(root / "events.jsonl");
    std::printf("buffer: %d segments in %d runs; journal: %d events, %ju bytes\n", kBufferSegments, kBufferRuns, kEvents,
                static_cast<std::uintmax_t>(fs::file_size(root / "events.jsonl")));
    auto app = std::make_shared<state::AppState>(root / "data", state::Config{}, root / "recordings", root / "clips");
    const server::LiveTimelineParts parts{
        .buffer_index = std::make_shared<buffer::IndexCell>(SystemClock::instance()),
        .snapshots = std::make_shared<server::SnapshotRegistry>(),
        .audio_streams = std::make_shared<state::AudioStreams>(root / "data" / "audio-streams.json"),
        .journal = std::make_shared<storage::EventJournal>(root / "events.jsonl"),
        .event_texts = std::make_shared<server::KeptEventTexts>(),
        .footage_text = std::make_shared<server::KeptFootageText>(),
    };
    bench_program(root);
    bench_answer(root, app, parts);
    if (keep) {
        std::printf("data folders kept under %s\n", root.c_str());
        return 0;
    }
    fs::remove_all(root);
    return 0;
}
