// How much CPU recording costs: the recorder records the fake game window at 1280x720, 30 fps, for
// 20 s, and a bare x11grab FFmpeg of the same size and encoder records the same window as long.
// Prints each one's FFmpeg CPU seconds per second of recording and their ratio, plus the CPU of the
// program itself meanwhile (the recorder's passes and segment ingestion).
//
//   bench_capture [seconds]

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "buffer/buffer.h"
#include "capture/buffer_footage.h"
#include "capture/recorder.h"
#include "platform/spawn.h"
#include "state/app_state.h"
#include "state/footage_gate.h"
#include "state/log.h"
#include "tiny.h"

using namespace tickreel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::optional<std::string> read_line(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n') return line;
        line += c;
    }
}

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The process whose working folder is `dir`: the run's FFmpeg.
std::optional<pid_t> process_in(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(entry.path() / "cwd", ec) == dir && !ec) return std::stoi(name);
    }
    return std::nullopt;
}

double thread_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

struct Figures {
    double cpu = 0;
    double recorded = 0;
};

Figures record_with_recorder(const fs::path& work, int seconds) {
    state::Config config;
    config.encoder = "libx264";
    config.fps = 30;
    config.max_width = 1280;
    config.record_audio = false;
    auto app = std::make_shared<state::AppState>(work / "data", config, work / "rec", work / "clips");
    fs::create_directories(work / "rec/buffer");
    fs::create_directories(work / "data");
    auto cell =
        std::make_shared<buffer::IndexCell>(buffer::BufferIndex::open(work / "rec/buffer", SystemClock::instance()));
    recorder::Parts parts{app,
                          std::make_shared<state::FootageGate>(app),
                          std::make_shared<ffmpeg_setup::FfmpegCell>(),
                          std::make_shared<recorder::PublishedStatus>(),
                          std::make_shared<state::AudioStreams>(work / "data/audio-streams.json"),
                          std::make_shared<storage::DriveStatus>(),
                          std::make_shared<state::TrayRefresh>()};
    parts.ffmpeg->set_ffmpeg_path(fs::path("/usr/bin/ffmpeg"));
    recorder::BufferFootage footage(cell);
    recorder::Seams seams{.clock = SystemClock::instance()};
    seams.start_av1_thread = false;
    std::thread thread([&] { recorder::run_loop(parts, footage, {}, seams); });

    std::optional<pid_t> pid;
    fs::path run_dir;
    for (int i = 0; i < 300 && !pid; ++i) {
        std::this_thread::sleep_for(100ms);
        if (auto run = cell->with([](const buffer::BufferIndex& index) { return index.current_run; })) {
            run_dir = work / "rec/buffer" / *run;
            pid = process_in(run_dir);
        }
    }
    Figures f;
    if (pid) {
        const double self_before = thread_cpu_seconds();
        const double ffmpeg_before = cpu_seconds(*pid);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        f.cpu = cpu_seconds(*pid) - ffmpeg_before;
        f.recorded = seconds;
        std::printf("recorder thread and program: %.3f CPU s over %d s\n", thread_cpu_seconds() - self_before, seconds);
    }
    app->quitting = true;
    thread.join();
    const auto [footage_secs, segments] = cell->with([](const buffer::BufferIndex& index) {
        return std::pair{index.total_secs(), index.segments.size()};
    });
    std::printf("recorder indexed %.1f s of footage in %zu segments\n", footage_secs, segments);
    return f;
}

Figures record_bare(const fs::path& work, std::uint64_t window, const std::string& display, int seconds) {
    fs::create_directories(work / "bare");
    platform::SpawnOptions options;
    options.argv = {"/usr/bin/ffmpeg",
                    "-hide_banner",
                    "-nostats",
                    "-loglevel",
                    "error",
                    "-f",
                    "x11grab",
                    "-framerate",
                    "30",
                    "-window_id",
                    std::to_string(window),
                    "-i",
                    display,
                    "-t",
                    std::to_string(seconds + 1),
                    "-c:v",
                    "libx264",
                    "-preset",
                    "veryfast",
                    "-crf",
                    "24",
                    "-pix_fmt",
                    "yuv420p",
                    "-g",
                    "60",
                    "-f",
                    "mpegts",
                    (work / "bare/out.ts").string()};
    auto child = platform::spawn(options);
    Figures f;
    if (!child) return f;
    // Measured over the same span as the recorder's, after FFmpeg has started up.
    std::this_thread::sleep_for(500ms);
    const double before = cpu_seconds(child->pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds - 1));
    f.cpu = cpu_seconds(child->pid()) - before;
    f.recorded = seconds - 1;
    child->wait();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : sized(20, 3);
    const fs::path work = fs::temp_directory_path() / ("tickreel-bench-capture-" + std::to_string(::getpid()));
    fs::create_directories(work);
    (void)state::open_log(work / "app.log");

    platform::SpawnOptions xvfb_options;
    xvfb_options.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    xvfb_options.out = platform::Stdio::pipe();
    auto xvfb = platform::spawn(xvfb_options);
    auto number = xvfb ? read_line(xvfb->out.get()) : std::nullopt;
    if (!number) {
        std::fprintf(stderr, "Xvfb doesn't start\n");
        return 1;
    }
    const std::string display = ":" + *number;
    ::setenv("DISPLAY", display.c_str(), 1);

    platform::SpawnOptions window_options;
    window_options.argv = {(fs::canonical("/proc/self/exe").parent_path() / "fake_game_window").string(), "--size",
                           "1280x720"};
    window_options.in = platform::Stdio::pipe();
    window_options.out = platform::Stdio::pipe();
    auto game = platform::spawn(window_options);
    auto ready = game ? read_line(game->out.get()) : std::nullopt;
    if (!ready || !ready->starts_with("ready ")) {
        std::fprintf(stderr, "the fake game window doesn't start\n");
        return 1;
    }
    const std::uint64_t window = std::stoull(ready->substr(6));

    const Figures rec = record_with_recorder(work, seconds);
    const Figures bare = record_bare(work, window, display, seconds);
    const double rec_rate = rec.recorded > 0 ? rec.cpu / rec.recorded : 0;
    const double bare_rate = bare.recorded > 0 ? bare.cpu / bare.recorded : 0;
    std::printf("recorder's FFmpeg: %.3f CPU s per recorded s (%.3f CPU s over %.1f s of recording)\n", rec_rate,
                rec.cpu, rec.recorded);
    std::printf("bare x11grab FFmpeg: %.3f CPU s per recorded s (%.3f CPU s over %.1f s of recording)\n", bare_rate,
                bare.cpu, bare.recorded);
    if (bare_rate > 0) std::printf("ratio recorder / bare: %.2f\n", rec_rate / bare_rate);

    game->kill_and_wait();
    xvfb->kill_and_wait();
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
