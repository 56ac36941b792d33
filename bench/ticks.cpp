// How fast tick edges are found: ten minutes of 1280x720 and of 1920x1080 footage at 30 fps with a
// small tick counter (lavfi, libx264, 2 s MPEG-TS segments) are walked from a cold tick cache in 20 s
// windows, as the tick-edges route asks for them (each with the route's read-ahead), with the program and
// its FFmpeg pinned to one core.
// Prints seconds of footage per second of work, and the ratio to a plain one-thread decode of the same
// footage (`ffmpeg -f null`), the floor: every picture has to be decoded. Goal: at most 1.3 times.
// Both wall time and CPU time (user + system of the program and its FFmpeg children) are printed: on a
// shared, loaded machine the one core is shared too, and only the CPU time stays steady. Even CPU time
// grows with the machine's load, so the plain decode runs both before and after the tick finding, and
// the ratio is to the mean of the two.
//
//   bench_ticks [seconds of footage] [footage folder]
//
// Footage is made in a temporary folder and removed at the end, or, with a footage folder, kept there and
// reused by later runs.

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "buffer/snapshots.h"
#include "support/media.h"
#include "ticks/counter_footage.h"
#include "ticks/edges.h"
#include "ticks/segments.h"
#include "tiny.h"

using namespace tickreel;
namespace fs = std::filesystem;

namespace {

constexpr double kWindowSecs = 20.0;

// Wall and CPU seconds of a stretch of work; CPU counts this process and its children that have ended.
struct Took {
    double wall = 0;
    double cpu = 0;
};

double cpu_secs_so_far() {
    const auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        total += secs(usage.ru_utime) + secs(usage.ru_stime);
    }
    return total;
}

template <typename F>
Took measure(F&& work) {
    const double cpu = cpu_secs_so_far();
    const auto start = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu_secs_so_far() - cpu};
}

Took plain_decode(const buffer::Snapshot& snapshot, const fs::path& list) {
    std::ofstream out(list);
    for (const auto& s : snapshot.segments) out << "file '" << s.path().string() << "'\n";
    out.close();
    return measure([&] {
        testing::run_program({"ffmpeg", "-hide_banner", "-nostdin", "-threads", "1", "-f", "concat", "-safe", "0", "-i",
                              list.string(), "-an", "-f", "null", "-"});
    });
}

struct Walk {
    Took took;
    std::size_t edges = 0;
    bool calibrated = true;
};

Walk find_all_edges(const buffer::Snapshot& snapshot, const fs::path& tmp) {
    ticks::TickState state{SystemClock::instance()};
    const ticks::Finder finder{state,
                               {tmp, "ffmpeg", std::nullopt, SystemClock::instance()},
                               {},
                               {},
                               nullptr,
                               ticks::kReadAheadSecs,
                               ticks::kWalkingReadAheadSecs};
    Walk walk;
    const double length = snapshot.length_secs();
    walk.took = measure([&] {
        for (double from = 0; from < length; from += kWindowSecs) {
            const double to = std::min(length, from + kWindowSecs);
            const auto segments = ticks::segments_around(snapshot, from - 0.2, to + 0.2, ticks::kWalkingReadAheadSecs);
            ticks::PermitSlot slot(state);
            const auto found = ticks::find_tick_edges(finder, segments, slot, from, to);
            walk.edges += found.edges.edges.size();
            for (const auto& span : found.edges.spans) walk.calibrated = walk.calibrated && span.calibrated;
        }
    });
    return walk;
}

std::vector<ticks::TickSegment> footage(const fs::path& footage_root, const std::string& size, int seconds) {
    const fs::path dir = footage_root / fmt::format("{}-{}", size, seconds);
    auto kept = ticks::test::counter_footage_segments(dir, size);
    if (!kept.empty()) return kept;
    return ticks::test::make_counter_footage(
        dir, size, {.seconds = seconds, .counter_x = 48, .counter_y = 48, .size = size, .busy_picture = true});
}

void bench_size(const fs::path& root, const fs::path& footage_root, const std::string& size, int seconds) {
    const auto snapshot = ticks::test::snapshot_of(footage(footage_root, size, seconds));
    if (snapshot.segments.empty()) {
        std::printf("%s: FFmpeg couldn't make the footage\n", size.c_str());
        return;
    }
    const double length = snapshot.length_secs();
    const Took before = plain_decode(snapshot, root / (size + ".txt"));
    const Walk walk = find_all_edges(snapshot, root / "tmp");
    const Took after = plain_decode(snapshot, root / (size + ".txt"));
    const Took floor{(before.wall + after.wall) / 2, (before.cpu + after.cpu) / 2};
    std::printf(
        "%s, %.0f s: tick finding %.1f s of footage per wall second, %.1f per CPU second (%zu edges%s); plain "
        "decode %.1f and %.1f (CPU %.1f before, %.1f after); ratio %.2f wall, %.2f CPU (goal at most 1.3)\n",
        size.c_str(), length, length / walk.took.wall, length / walk.took.cpu, walk.edges,
        walk.calibrated ? "" : ", not all calibrated", length / floor.wall, length / floor.cpu, length / before.cpu,
        length / after.cpu, walk.took.wall / floor.wall, walk.took.cpu / floor.cpu);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : sized(600, 20);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    // Children inherit the mask: FFmpeg works on the same one core.
    if (sched_setaffinity(0, sizeof one, &one) != 0) std::printf("couldn't pin to one core; figures are for all\n");
    const fs::path root = fs::temp_directory_path() / fmt::format("tickreel-bench-ticks-{}", ::getpid());
    fs::create_directories(root / "tmp");
    const fs::path footage_root = argc > 2 ? fs::path(argv[2]) : root;
    bench_size(root, footage_root, "1280x720", seconds);
    bench_size(root, footage_root, "1920x1080", seconds);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
