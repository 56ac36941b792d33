// The real program's start to its first answer (GET /api/status) on a data folder holding an 8-hour
// buffer (14,400 segments of 2 s in 8 runs, each a file of its own), beside the same start on an empty
// data folder (what this machine takes to start the program at all). Each is started 5 times; the
// median and the best are printed.
#include <netinet/in.h>

#include <chrono>
#include <cstdio>

#include "program.h"
#include "tiny.h"

namespace fs = std::filesystem;
using namespace tickreel;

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

    const StartFigures empty = starts_to_first_answer(root / "empty", runtime, port, kStarts);
    const StartFigures full = starts_to_first_answer(root / "full", runtime, port, kStarts);
    std::printf(
        "start to first answer with an 8-hour buffer (%d segments in %d runs): median %.1f ms, best %.1f ms of %d "
        "starts (goal at most 100 ms); with an empty data folder: median %.1f ms, best %.1f ms; ratio of the medians "
        "%.2f\n",
        kBufferSegments, kBufferRuns, full.median, full.best, kStarts, empty.median, empty.best,
        full.median / empty.median);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
