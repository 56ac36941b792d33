// What an export costs: 60 s of 1080p30 footage with one sound track exported as MP4 (all five overlay
// switches on, 20 drawings, a tick every 0.6 s, when the overlay script is wired) and as WebM, each in
// × real time beside a bare `ffmpeg` run of the same arguments, and the ratio of the two.
//
//   bench_export [seconds]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "export/body.h"
#include "export/job.h"
#include "footage.h"
#include "platform/spawn.h"
#include "state/app_state.h"

using namespace tickreel;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kStartMs = 1'700'000'000'000;

bool make_footage(const fs::path& file, int seconds) {
    platform::SpawnOptions options;
    options.argv = {
        "ffmpeg",     "-v",      "error",   "-y",
        "-f",         "lavfi",   "-i",      fmt::format("testsrc2=size=1920x1080:rate=30:duration={}", seconds),
        "-f",         "lavfi",   "-i",      fmt::format("sine=frequency=440:sample_rate=48000:duration={}", seconds),
        "-c:v",       "libx264", "-preset", "ultrafast",
        "-g",         "60",      "-b:v",    "8M",
        "-c:a",       "aac",     "-f",      "mpegts",
        file.string()};
    auto ran = platform::run(options);
    return ran && ran->status.success();
}

export_::ExportPlan plan_for(const fs::path& segment, const fs::path& clips, int seconds,
                             export_::ExportFormat format) {
    export_::ExportPlan plan;
    plan.segments = {{segment, 0, kStartMs, static_cast<double>(seconds)}};
    plan.working_folder = clips / "tickreel-exporting";
    plan.duration = seconds;
    plan.format = format;
    plan.overlay = {true, true, true, true, true};
    return plan;
}

// One export through the export body, timed; the FFmpeg arguments of its pass are kept for the bare run.
double timed_export(const export_::ExportParts& parts, export_::ExportPlan plan, std::uint64_t id) {
    plan.id = id;
    std::vector<fs::path> temp;
    std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    auto made = export_::run_export(parts, "ffmpeg", plan, cancel, temp);
    const double secs = seconds_since(start);
    if (!made) std::fprintf(stderr, "export failed: %s\n", made.error().text.c_str());
    for (const auto& f : temp) fs::remove(f);
    return secs;
}

// The same pass's arguments run by FFmpeg alone.
double timed_bare_run(const fs::path& tmp, const export_::ExportPlan& plan, export_::ExportCodec codec,
                      const fs::path& output) {
    const fs::path list = tmp / "bare.txt";
    std::FILE* f = std::fopen(list.c_str(), "w");
    std::fprintf(f, "file '%s'\nduration %.6f\n", plan.segments.front().path.c_str(), plan.duration);
    std::fclose(f);
    export_::ExportPassSettings settings;
    settings.duration = plan.duration;
    settings.threads = export_::export_threads();
    settings.sound = export_::TrackChoice::all();
    platform::SpawnOptions options;
    options.argv = export_::build_ffmpeg_args(settings, export_::ExportPass::encode(codec), list, output);
    options.argv.insert(options.argv.begin(), "ffmpeg");
    options.below_normal_priority = true;
    const auto start = std::chrono::steady_clock::now();
    auto ran = platform::run(options, {.out_cap = 1 << 16});
    const double secs = seconds_since(start);
    fs::remove(list);
    fs::remove(output);
    if (!ran || !ran->status.success()) std::fprintf(stderr, "bare ffmpeg failed\n");
    return secs;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const fs::path dir = fs::temp_directory_path() / fmt::format("tickreel-bench-export-{}", ::getpid());
    fs::create_directories(dir / "data" / "tmp");
    const fs::path segment = dir / "footage.ts";
    if (!make_footage(segment, seconds)) {
        std::fprintf(stderr, "FFmpeg couldn't make the footage\n");
        return 1;
    }
    export_::ExportParts parts;
    parts.state =
        std::make_shared<state::AppState>(dir / "data", state::Config::defaults(), dir / "rec", dir / "clips");
    parts.exports = std::make_shared<export_::Exports>();
    std::printf("%d s of 1080p30 with one sound track (overlay script %s)\n", seconds,
                parts.write_overlay_script ? "wired" : "not wired in this build: no overlay");
    struct Row {
        const char* name;
        export_::ExportFormat format;
        export_::ExportCodec codec;
        const char* extension;
    } rows[] = {{"MP4", export_::ExportFormat::mp4, export_::ExportCodec::libx264, "mp4"},
                {"WebM", export_::ExportFormat::webm, export_::ExportCodec::libvpx_vp9, "webm"}};
    std::uint64_t id = 1;
    for (const auto& row : rows) {
        const auto plan = plan_for(segment, dir / "clips", seconds, row.format);
        const double exported = timed_export(parts, plan, id++);
        const double bare =
            timed_bare_run(dir / "data" / "tmp", plan, row.codec, dir / fmt::format("bare.{}", row.extension));
        std::printf("%-5s export %6.2f s (%5.2fx real time)  bare ffmpeg %6.2f s (%5.2fx)  ratio %.2f\n", row.name,
                    exported, seconds / exported, bare, seconds / bare, exported / bare);
    }
    fs::remove_all(dir);
    return 0;
}
