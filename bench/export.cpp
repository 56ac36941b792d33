// What an export costs: 60 s of 1080p30 footage with one sound track exported as MP4 (all five overlay
// switches on, 20 drawings, a tick every 0.6 s) and as WebM, each in × real time beside a bare `ffmpeg`
// run of the same arguments (the same overlay script), and the ratio of the two. The first MP4 of a program
// run asks FFmpeg for its encoders and, where it lists NVIDIA's, tries that first; the second MP4 comes after
// the recorder's test encode found NVIDIA's encoder failing, as on a machine without it that records.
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

#include "capture/encoders.h"
#include "export/body.h"
#include "export/job.h"
#include "export/overlay_gather.h"
#include "footage.h"
#include "platform/spawn.h"
#include "state/app_state.h"
#include "state/footage_gate.h"
#include "tiny.h"

using namespace tickreel;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kStartMs = 1'700'000'000'000;

// The footage's picture: the full size, or a small one under the tests, where the run only shows that the
// benchmark still runs.
const std::string kPictureSize = sized<std::string>("1920x1080", "640x360");

bool make_footage(const fs::path& file, int seconds) {
    platform::SpawnOptions options;
    options.argv = {
        "ffmpeg",     "-v",      "error",   "-y",
        "-f",         "lavfi",   "-i",      fmt::format("testsrc2=size={}:rate=30:duration={}", kPictureSize, seconds),
        "-f",         "lavfi",   "-i",      fmt::format("sine=frequency=440:sample_rate=48000:duration={}", seconds),
        "-c:v",       "libx264", "-preset", "ultrafast",
        "-g",         "60",      "-b:v",    "8M",
        "-c:a",       "aac",     "-f",      "mpegts",
        file.string()};
    auto ran = platform::run(options);
    return ran && ran->status.success();
}

// The overlay's sources: a game tick every 0.6 s with the player's hitpoints and prayer, a boss kill at the
// end, and 20 drawings of each tool spread over the footage.
overlay::OverlaySources overlay_sources(const fs::path& data, int seconds) {
    auto journal = std::make_shared<storage::EventJournal>();
    for (std::int64_t tick = 0; tick * 600 < seconds * 1000; ++tick) {
        journal->append_event({{"type", "tick"},
                               {"ts", kStartMs + tick * 600},
                               {"tick", 1000 + tick},
                               {"hp", 99 - tick % 40},
                               {"maxHp", 99},
                               {"prayer", 70 - tick % 30},
                               {"maxPrayer", 70}},
                              state::now_ms());
    }
    const std::int64_t end = kStartMs + seconds * 1000;
    journal->append_event(
        {{"type", "boss_kc"}, {"ts", end - 1000}, {"boss", "Vorkath"}, {"kc", 1234}, {"fightStartTs", kStartMs}},
        state::now_ms());
    auto pencil = std::make_shared<drawings::Drawings>(data);
    auto held = pencil->lock_buffer_drawings();
    constexpr const char* kTools[] = {"pen", "arrow", "circle"};
    for (int i = 0; i < 20; ++i) {
        drawings::Drawing d{.id = fmt::format("d{}", i),
                            .ts = kStartMs + i * seconds * 1000 / 20,
                            .dur = 4000,
                            .tool = kTools[i % 3],
                            .color = "red",
                            .width = 2};
        const int points = d.tool == "pen" ? 64 : 2;
        for (int p = 0; p < points; ++p) d.points.emplace_back(0.1 + 0.8 * p / points, 0.3 + 0.01 * (p % 7));
        held.list.push_back(std::move(d));
    }
    return {journal, nullptr, pencil};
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

struct TimedExport {
    double secs = 0;
    std::vector<fs::path> temp_files;  // removed once the bare run has used the overlay script
};

// One export through the export body, timed.
TimedExport timed_export(const export_::ExportParts& parts, export_::ExportPlan plan) {
    TimedExport timed;
    std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    auto made = export_::run_export(parts, "ffmpeg", plan, cancel, timed.temp_files);
    timed.secs = seconds_since(start);
    if (!made) std::fprintf(stderr, "export failed: %s\n", made.error().text.c_str());
    return timed;
}

// The same pass's arguments run by FFmpeg alone, in the tmp folder where the export left its overlay script.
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
    const fs::path script = tmp / fmt::format("export-{}.ass", plan.id);
    if (fs::exists(script)) settings.overlay = script.filename().string();
    platform::SpawnOptions options;
    options.cwd = tmp;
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
    const int seconds = argc > 1 ? std::atoi(argv[1]) : sized(60, 1);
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
    parts.exports = std::make_shared<export_::Exports>(SystemClock::instance());
    parts.gate = std::make_shared<state::FootageGate>(parts.state);
    parts.overlay = overlay_sources(dir / "data", seconds);
    std::printf("%d s of %s at 30 fps with one sound track\n", seconds, kPictureSize.c_str());
    struct Row {
        const char* name;
        export_::ExportFormat format;
        export_::ExportCodec codec;
        const char* extension;
        bool nvenc_tested = false;
    } rows[] = {{"MP4 (first of the run)", export_::ExportFormat::mp4, export_::ExportCodec::libx264, "mp4"},
                {"MP4 (NVENC tested)", export_::ExportFormat::mp4, export_::ExportCodec::libx264, "mp4", true},
                {"WebM", export_::ExportFormat::webm, export_::ExportCodec::libvpx_vp9, "webm"}};
    std::uint64_t id = 1;
    for (const auto& row : rows) {
        if (row.nvenc_tested)
            encoders::put_test_result("h264_nvenc", {.passed = false, .message = "Cannot load libcuda.so.1"});
        auto plan = plan_for(segment, dir / "clips", seconds, row.format);
        plan.id = id++;
        const auto exported = timed_export(parts, plan);
        const double bare =
            timed_bare_run(dir / "data" / "tmp", plan, row.codec, dir / fmt::format("bare.{}", row.extension));
        for (const auto& f : exported.temp_files) fs::remove(f);
        std::printf("%-22s export %6.2f s (%5.2fx real time)  bare ffmpeg %6.2f s (%5.2fx)  ratio %.2f\n", row.name,
                    exported.secs, seconds / exported.secs, bare, seconds / bare, exported.secs / bare);
    }
    fs::remove_all(dir);
    return 0;
}
