// The real program for the benchmarks: started headless on a data folder, and asked over loopback.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "buffer/segment.h"
#include "state/settings/config.h"
#include "support/loopback.h"
#include "tiny.h"

// Starts the `tickreel` beside the benchmark, headless, on `data`, with `runtime` as its runtime and home
// folder.
inline pid_t start_program(const std::filesystem::path& data, const std::filesystem::path& runtime) {
    const auto binary = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tickreel";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TICKREEL_DATA", data.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("HOME", runtime.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::execl(binary.c_str(), binary.c_str(), "--headless", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// One GET over a fresh loopback connection: the answer's status (0 when no connection), and its size.
inline std::pair<int, std::size_t> http_get(std::uint16_t port, const std::string& target) {
    const int fd = tickreel::testing::connect_loopback(port);
    if (fd < 0) return {0, 0};
    std::string request =
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: http://127.0.0.1:{}\r\nConnection: close\r\n\r\n",
                    target, port, port);
    ::send(fd, request.data(), request.size(), 0);
    std::string head;
    std::size_t total = 0;
    char buf[1 << 16];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        if (head.size() < 16) head.append(buf, static_cast<std::size_t>(std::min<ssize_t>(n, 16)));
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const int status = head.size() >= 12 ? std::atoi(head.c_str() + 9) : 0;
    return {status, total};
}

// Milliseconds from `start` to the program's first answer to GET /api/status on `port`; -1 when none came
// within 20 s of it.
inline double wait_for_first_answer(std::uint16_t port, std::chrono::steady_clock::time_point start) {
    using Steady = std::chrono::steady_clock;
    while (Steady::now() - start < std::chrono::seconds(20)) {
        if (http_get(port, "/api/status").first == 200)
            return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
}

// Milliseconds from the start of the program on `data` to its first answer; the program is ended after it.
inline double first_answer_ms(const std::filesystem::path& data, const std::filesystem::path& runtime,
                              std::uint16_t port) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = start_program(data, runtime);
    const double took = wait_for_first_answer(port, start);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return took;
}

// The median and the best of `count` starts to the first answer.
struct StartFigures {
    double median = 0;
    double best = 0;
};

inline StartFigures starts_to_first_answer(const std::filesystem::path& data, const std::filesystem::path& runtime,
                                           std::uint16_t port, int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) times.push_back(first_answer_ms(data, runtime, port));
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front()};
}

// An 8-hour buffer: 14,400 segments of 2 s in 8 runs (160 under the tests).
inline constexpr int kBufferRuns = 8;
inline const int kBufferSegments = sized(14'400, 160);

// config.json in the program's own form (so a start has nothing to rewrite): the server on `port`, recording
// off, and a buffer of 8 hours that the upkeep leaves whole.
inline void write_program_config(const std::filesystem::path& data, std::uint16_t port) {
    std::filesystem::create_directories(data);
    tickreel::state::Config config;
    config.port = port;
    config.recording_enabled = false;
    config.buffer_minutes = 480;
    config.smart_buffer = false;
    std::ofstream(data / "config.json") << config.write_pretty().value_or("");
}

// A buffer folder as the recorder leaves it: `segments` segments of 2 s in `runs` runs from `start_ms`
// (Unix ms) on, each a file of its own listed in its run's index.jsonl.
inline void write_buffer(const std::filesystem::path& buffer, std::int64_t start_ms, int runs, int segments) {
    const int per_run = segments / runs;
    for (int r = 0; r < runs; ++r) {
        const std::int64_t run_start = start_ms + std::int64_t{r} * per_run * 2000;
        const std::string run = std::to_string(run_start);
        std::filesystem::create_directories(buffer / run);
        std::ofstream index(buffer / run / "index.jsonl", std::ios::binary);
        for (int i = 0; i < per_run; ++i) {
            tickreel::buffer::Segment s{run, fmt::format("seg_{:06}.ts", i), run_start + i * 2000,
                                        2.0, run_start + i * 2000 + 2100,    1'500'000};
            std::ofstream(buffer / run / s.file).put('x');
            index << tickreel::buffer::segment_line(s);
        }
    }
}
