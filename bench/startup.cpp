// The real program's start to its first answer (GET /api/status) on a data folder holding an 8-hour
// buffer (14,400 segments of 2 s in 8 runs, each a file of its own), beside the same start on an empty
// data folder (what this machine takes to start the program at all). Each is started 5 times; the
// median and the best are printed.
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "program.h"
#include "tiny.h"

namespace fs = std::filesystem;
using namespace tickreel;
using Steady = std::chrono::steady_clock;

namespace {

const int kStarts = sized(5, 1);

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A port nobody listens on a moment ago.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

void write_data_folder(const fs::path& data, std::uint16_t port, bool empty) {
    write_program_config(data, port);
    // The buffer ends a minute ago, so the program's own upkeep finds nothing to trim.
    if (!empty) write_buffer(data / "buffer", now_ms() - 8 * 3'600'000 + 60'000, kBufferRuns, kBufferSegments);
}

// Milliseconds from the program's start to its first answer; -1 when none came within 20 s.
double first_answer_ms(const fs::path& data, const fs::path& runtime, std::uint16_t port) {
    const auto start = Steady::now();
    const pid_t pid = start_program(data, runtime);
    double took = -1;
    while (Steady::now() - start < std::chrono::seconds(20)) {
        if (http_get(port, "/api/status").first == 200) {
            took = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return took;
}

struct Figures {
    double median = 0;
    double best = 0;
};

Figures starts(const fs::path& data, const fs::path& runtime, std::uint16_t port) {
    std::vector<double> times;
    for (int i = 0; i < kStarts; ++i) times.push_back(first_answer_ms(data, runtime, port));
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front()};
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path root = fs::temp_directory_path() / fmt::format("tickreel-bench-startup-{}", ::getpid());
    const fs::path runtime = root / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::uint16_t port = free_port();
    write_data_folder(root / "empty", port, true);
    write_data_folder(root / "full", port, false);

    const Figures empty = starts(root / "empty", runtime, port);
    const Figures full = starts(root / "full", runtime, port);
    std::printf(
        "start to first answer with an 8-hour buffer (%d segments in %d runs): median %.1f ms, best %.1f ms of %d "
        "starts (goal at most 100 ms); with an empty data folder: median %.1f ms, best %.1f ms\n",
        kBufferSegments, kBufferRuns, full.median, full.best, kStarts, empty.median, empty.best);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
