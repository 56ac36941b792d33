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
    bool ran = true;  // whether the work did what it was for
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
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu_secs_so_far() - cpu,
            true};
}

Took plain_decode(const buffer::Snapshot& snapshot, const fs::path& list) {
    std::ofstream out(list);
    for (const auto& s : snapshot.segments) out << "file '" << s.path().string() << "'\n";
    out.close();
    bool ran = false;
    Took took = measure([&] {
        ran = testing::run_program({"ffmpeg", "-hide_banner", "-nostdin", "-threads", "1", "-f", "concat", "-safe", "0",
                                    "-i", list.string(), "-an", "-f", "null", "-"}) == 0;
    });
    took.ran = ran;
    return took;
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

// The run is named as its folder is: the snapshot finds each segment by its run's name.
std::vector<ticks::TickSegment> footage(const fs::path& footage_root, const std::string& size, int seconds) {
    const std::string run = fmt::format("{}-{}", size, seconds);
    const fs::path dir = footage_root / run;
    auto kept = ticks::test::counter_footage_segments(dir, run);
    if (!kept.empty()) return kept;
    return ticks::test::make_counter_footage(
        dir, run, {.seconds = seconds, .counter_x = 48, .counter_y = 48, .size = size, .busy_picture = true});
}

// Whether the walk found edges: figures of a walk that found none, or of a decode that failed, time nothing.
bool bench_size(const fs::path& root, const std::string& size, const std::vector<ticks::TickSegment>& segments) {
    const auto snapshot = ticks::test::snapshot_of(segments);
    if (snapshot.segments.empty()) {
        std::printf("%s: FFmpeg couldn't make the footage\n", size.c_str());
        return false;
    }
    const double length = snapshot.length_secs();
    const Took before = plain_decode(snapshot, root / (size + ".txt"));
    const Walk walk = find_all_edges(snapshot, root / "tmp");
    const Took after = plain_decode(snapshot, root / (size + ".txt"));
    const Took floor{(before.wall + after.wall) / 2, (before.cpu + after.cpu) / 2, true};
    std::printf(
        "%s, %.0f s: tick finding %.1f s of footage per wall second, %.1f per CPU second (%zu edges%s); plain "
        "decode %.1f and %.1f (CPU %.1f before, %.1f after); ratio %.2f wall, %.2f CPU (goal at most 1.3)\n",
        size.c_str(), length, length / walk.took.wall, length / walk.took.cpu, walk.edges,
        walk.calibrated ? "" : ", not all calibrated", length / floor.wall, length / floor.cpu, length / before.cpu,
        length / after.cpu, walk.took.wall / floor.wall, walk.took.cpu / floor.cpu);
    if (!before.ran || !after.ran) std::printf("%s: the plain decode failed\n", size.c_str());
    if (walk.edges == 0) std::printf("%s: tick finding found no edges\n", size.c_str());
    return before.ran && after.ran && walk.edges > 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : sized(600, 4);
    const fs::path root = fs::temp_directory_path() / fmt::format("tickreel-bench-ticks-{}", ::getpid());
    fs::create_directories(root / "tmp");
    const fs::path footage_root = argc > 2 ? fs::path(argv[2]) : root;
    // The footage is made on every core this run may use: only what is measured is held to one.
    const std::vector<std::string> sizes{"1280x720", "1920x1080"};
    std::vector<std::vector<ticks::TickSegment>> footages;
    for (const auto& size : sizes) footages.push_back(footage(footage_root, size, seconds));
    // The first of those cores (a shared machine may give this run only some), and its children inherit the
    // mask: FFmpeg works on the same one core.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int core = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        while (core < CPU_SETSIZE - 1 && !CPU_ISSET(core, &allowed)) ++core;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) std::printf("couldn't pin to one core; figures are for all\n");
    bool all_found = true;
    for (std::size_t i = 0; i < sizes.size(); ++i) all_found = bench_size(root, sizes[i], footages[i]) && all_found;
    std::error_code ec;
    fs::remove_all(root, ec);
    return all_found ? 0 : 1;
}
