// What saving a 10-minute fight costs: 300 two-second 1080p30 segments in a buffer run are saved as a
// saved replay (hard links), and the same files are copied with cp to another folder of the same drive.
// Prints both wall times and the ratio save / cp.
//
// A save's own durable step (meta.json written and synced) makes the drive commit its journal, which waits
// for whatever file data is then waiting to be written. Footage is on the drive long before it is saved, so
// the footage made here is flushed before the clock starts: else the save's sync pays for writing back the
// benchmark's own fresh 800 MB, as much as 0.2 s that comes and goes with the machine's writeback.
//
//   bench_keep [segments]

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
#include "footage.h"
#include "platform/spawn.h"
#include "kept/kept_library.h"
#include "kept/kept_save.h"
#include "state/app_state.h"
#include "state/footage_gate.h"
#include "state/storage/event_journal.h"
#include "tiny.h"

using namespace tickreel;
namespace fs = std::filesystem;

namespace {

// The run is made of copies of one segment.
std::vector<buffer::SnapshotSegment> make_run(const fs::path& run_dir, const std::string& run, int count) {
    fs::create_directories(run_dir);
    const fs::path first = run_dir / "seg_000000.ts";
    if (!make_1080p_segment(first)) return {};
    std::vector<buffer::SnapshotSegment> segments;
    const std::int64_t start = 1'700'000'000'000;
    for (int i = 0; i < count; ++i) {
        const std::string name = fmt::format("seg_{:06}.ts", i);
        if (i > 0) fs::copy_file(first, run_dir / name, fs::copy_options::overwrite_existing);
        buffer::SnapshotSegment s;
        s.run = run;
        s.file = name;
        s.pdt = start + i * 2000;
        s.dur = 2.0;
        s.bytes = fs::file_size(run_dir / name);
        s.place = buffer::buffer_place(run_dir.parent_path());
        segments.push_back(std::move(s));
    }
    for (const auto& s : segments)
        if (!fsutil::sync_file(s.path())) return {};
    return segments;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : sized(300, 5);
    const fs::path root = fs::temp_directory_path() / fmt::format("tickreel-bench-keep-{}", ::getpid());
    const fs::path recordings = root / "recordings";
    const std::string run = "1700000000000";
    auto segments = make_run(recordings / "buffer" / run, run, count);
    if (segments.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the footage\n");
        return 1;
    }
    state::Config config;
    config.kept_max_gb = 0;
    auto app = std::make_shared<state::AppState>(root / "data", config, recordings, root / "clips");
    kept::KeptParts parts{app,
                          std::make_shared<state::FootageGate>(app),
                          std::make_shared<kept::LibraryCell>(),
                          std::make_shared<buffer::IndexCell>(SystemClock::instance()),
                          std::make_shared<storage::EventJournal>(),
                          std::make_shared<kept::PendingSaves>(root / "data"),
                          {},
                          {},
                          SystemClock::instance()};
    parts.library->replace(kept::load_library(recordings / "kept"));
    auto job = kept::KeepJob::make(kept::KeptKind::boss, "Zulrah", "", std::nullopt, segments.front().pdt,
                                   segments.back().pdt + 2000, segments.back().pdt);

    auto started = std::chrono::steady_clock::now();
    auto saved = kept::save_replay(parts, job, segments);
    const double save_secs = seconds_since(started);
    if (!saved) {
        std::fprintf(stderr, "the save failed\n");
        return 1;
    }

    const fs::path copies = root / "copies";
    fs::create_directories(copies);
    platform::SpawnOptions cp;
    cp.argv = {"cp"};
    for (const auto& s : segments) cp.argv.push_back(s.path().string());
    cp.argv.push_back(copies.string());
    started = std::chrono::steady_clock::now();
    auto copied = platform::run(cp);
    const double cp_secs = seconds_since(started);
    if (!copied || !copied->status.success()) {
        std::fprintf(stderr, "cp failed\n");
        return 1;
    }

    const double megabytes = static_cast<double>(saved->size_bytes) / 1e6;
    std::printf("footage: %d segments, %.0f MB\n", count, megabytes);
    std::printf("save (hard links): %.3f s\n", save_secs);
    std::printf("cp of the same files: %.3f s\n", cp_secs);
    std::printf("save / cp: %.3f\n", save_secs / cp_secs);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
