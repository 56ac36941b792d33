// What saving the last 30 s costs: a buffer of two-second 1080p30 segments ending now, the last-seconds
// clip cut from it by the clips thread (its start read from the first segment's packets, then the stream
// copy), against a bare FFmpeg stream copy of the same segments into an MP4 at the same below-normal
// priority. Prints both wall times and the ratio clip / copy (goal: at most 1.1).
//
//   bench_clip [segments]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "buffer/buffer.h"
#include "buffer/segment_inputs.h"
#include "clips/clip_writer.h"
#include "clips/ts_packets.h"
#include "footage.h"
#include "platform/spawn.h"
#include "state/app_state.h"
#include "state/footage_gate.h"
#include "state/core/helpers.h"
#include "tiny.h"

using namespace tickreel;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSegmentMs = 2'000;
const int kRounds = sized(7, 1);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// `count` copies of one segment in the index, the last ending at `end_ms`.
bool make_buffer(buffer::BufferIndex& index, const fs::path& buffer_dir, const std::string& run, int count,
                 std::int64_t end_ms) {
    const fs::path run_dir = buffer_dir / run;
    fs::create_directories(run_dir);
    const fs::path first = run_dir / "seg_000000.ts";
    if (!make_1080p_segment(first)) return false;
    index.dir = buffer_dir;
    for (int i = 0; i < count; ++i) {
        const std::string name = fmt::format("seg_{:06}.ts", i);
        if (i > 0) fs::copy_file(first, run_dir / name, fs::copy_options::overwrite_existing);
        index.insert_ordered(
            {run, name, end_ms - (count - i) * kSegmentMs, 2.0, std::nullopt, fs::file_size(run_dir / name)});
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : sized(30, 15);
    const fs::path root = fs::temp_directory_path() / fmt::format("tickreel-bench-clip-{}", ::getpid());
    const std::string run = "1700000000000";
    const std::int64_t now = state::now_ms();
    auto index = std::make_shared<buffer::IndexCell>(SystemClock::instance());
    const bool made = index->with(
        [&](buffer::BufferIndex& i) { return make_buffer(i, root / "recordings" / "buffer", run, count, now); });
    if (!made) {
        std::fprintf(stderr, "ffmpeg could not make the footage\n");
        return 1;
    }
    clips::ClipParts parts{.clock = SystemClock::instance()};
    parts.state = std::make_shared<state::AppState>(root / "data", state::Config::defaults(), root / "recordings",
                                                    root / "clips");
    parts.gate = std::make_shared<state::FootageGate>(parts.state);
    parts.index = index;
    parts.clips = std::make_shared<clips::PendingClips>(root / "data");
    parts.ffmpeg = std::make_shared<state::FfmpegCell>("ffmpeg");
    clips::ClipWriter writer(parts);

    // The segments the clip uses: the last 15 (30 s) of the buffer.
    std::string list;
    for (int i = count - 15; i < count; ++i)
        list += buffer::concat_list_entry(root / "recordings" / "buffer" / run / fmt::format("seg_{:06}.ts", i), 2.0,
                                        false);
    if (!fsutil::write_atomic(root / "list.txt", list)) {
        std::fprintf(stderr, "can't write the file list\n");
        return 1;
    }
    platform::SpawnOptions copy;
    copy.argv = {"ffmpeg", "-v",  "error", "-y",   "-f", "concat", "-safe", "0",   "-i", (root / "list.txt").string(),
                 "-map",   "0:v", "-map",  "0:a?", "-c", "copy",   "-f",    "mp4", (root / "copy.mp4").string()};
    // At the clip's own priority: on a busy machine a niced FFmpeg waits longer for the processor, which
    // would be counted as the clip's work.
    copy.below_normal_priority = true;

    // Taken in turns, so a busy machine slows both alike; the medians are compared.
    std::vector<double> clip_times, copy_times, start_times;
    for (int round = 0; round < kRounds; ++round) {
        const clips::PendingClip last{.id = clips::next_clip_id(),
                                      .start_ms = now - 30'000,
                                      .end_ms = now,
                                      .focus_ms = now,
                                      .secs = 30,
                                      .taken = true};
        parts.clips->change([&](clips::ClipLists& lists) {
            lists.pending.push_back(last);
            return false;
        });
        auto started = std::chrono::steady_clock::now();
        writer.write_all({last});
        clip_times.push_back(seconds_since(started));
        started = std::chrono::steady_clock::now();
        const auto first = fsutil::read_file(root / "recordings" / "buffer" / run / "seg_000000.ts");
        if (!first || !clips::read_ts_packets(*first)) {
            std::fprintf(stderr, "the first segment's packets don't read\n");
            return 1;
        }
        start_times.push_back(seconds_since(started));
        started = std::chrono::steady_clock::now();
        auto copied = platform::run(copy);
        copy_times.push_back(seconds_since(started));
        if (!copied || !copied->status.success()) {
            std::fprintf(stderr, "the bare copy failed\n");
            return 1;
        }
    }
    std::vector<fs::path> written;
    for (const auto& e : fs::directory_iterator(root / "clips")) written.push_back(e.path());
    if (written.size() != static_cast<std::size_t>(kRounds)) {
        std::fprintf(stderr, "a clip failed\n");
        return 1;
    }
    const double clip_secs = median(clip_times);
    const double copy_secs = median(copy_times);
    std::printf("footage: %d segments of 2 s 1080p30; clip of the last 30 s: %.0f MB\n", count,
                static_cast<double>(fs::file_size(written[0])) / 1e6);
    std::printf("clip (start read, then stream copy), median of %d: %.3f s\n", kRounds, clip_secs);
    std::printf("the start read alone (one segment's packets, in the process), median of %d: %.1f ms\n", kRounds,
                median(start_times) * 1000);
    std::printf("bare stream copy of the same segments, median of %d: %.3f s\n", kRounds, copy_secs);
    std::printf("clip / copy: %.3f (goal <= 1.1)\n", clip_secs / copy_secs);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
