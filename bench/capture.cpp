// How much CPU recording costs: the recorder records the fake game window at 1280x720, 30 fps, and a
// bare FFmpeg does the same job: the same window input, encoder, keyframe rule (one a second) and HLS
// segment muxer, without the recorder's filters or log. Each round runs both at once for 20 s after a
// second of warm-up, so the load of a shared machine weighs on both alike. Prints each round's FFmpeg
// CPU seconds per second of recording and their ratio, then the medians and ranges, plus the CPU of the
// program itself meanwhile (the recorder's passes and segment ingestion).
//
//   bench_capture [seconds] [rounds]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "buffer/buffer.h"
#include "capture/buffer_footage.h"
#include "capture/command.h"
#include "capture/encoders.h"
#include "capture/recorder.h"
#include "platform/spawn.h"
#include "state/app_state.h"
#include "state/footage_gate.h"
#include "state/core/log.h"
#include "tiny.h"

using namespace tickreel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kEncoder = "libx264";
constexpr std::uint32_t kFps = 30;
constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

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

// FFmpeg starts up (x264's set-up, the first segment's files) before it records at its steady rate; both
// sides are measured from this long after both FFmpegs run.
const auto kWarmUp = 1s;

// The recorder recording the window into a buffer of its own, on a thread of its own.
class RecorderSide {
public:
    explicit RecorderSide(const fs::path& work) {
        state::Config config;
        config.encoder = kEncoder;
        config.fps = kFps;
        config.max_width = kWidth;
        config.record_audio = false;
        app_ = std::make_shared<state::AppState>(work / "data", config, work / "rec", work / "clips");
        fs::create_directories(work / "rec/buffer");
        fs::create_directories(work / "data");
        cell_ = std::make_shared<buffer::IndexCell>(buffer::BufferIndex::open(work / "rec/buffer", SystemClock::instance()));
        parts_ = std::make_unique<recorder::Parts>(
            recorder::Parts{app_, std::make_shared<state::FootageGate>(app_), std::make_shared<state::FfmpegCell>(),
                            std::make_shared<recorder::PublishedStatus>(),
                            std::make_shared<state::AudioStreams>(work / "data/audio-streams.json"),
                            std::make_shared<folders::DriveStatus>(), std::make_shared<state::TrayRefresh>()});
        parts_->ffmpeg->set_ffmpeg_path(fs::path("/usr/bin/ffmpeg"));
        footage_ = std::make_unique<recorder::BufferFootage>(cell_);
        recorder::Seams seams{.clock = SystemClock::instance()};
        seams.start_av1_thread = false;
        thread_ = std::thread([this, seams] { recorder::run_loop(*parts_, *footage_, {}, seams); });
        for (int i = 0; i < 300 && !pid_; ++i) {
            std::this_thread::sleep_for(100ms);
            if (auto run = cell_->with([](const buffer::BufferIndex& index) { return index.current_run; })) {
                pid_ = process_in(work / "rec/buffer" / *run);
            }
        }
    }
    RecorderSide(const RecorderSide&) = delete;
    RecorderSide& operator=(const RecorderSide&) = delete;

    ~RecorderSide() {
        app_->quitting = true;
        thread_.join();
        const auto [footage_secs, segments] = cell_->with([](const buffer::BufferIndex& index) {
            return std::pair{index.total_secs(), index.segments.size()};
        });
        std::printf("  recorder indexed %.1f s of footage in %zu segments\n", footage_secs, segments);
    }

    std::optional<pid_t> pid() const { return pid_; }

private:
    std::shared_ptr<state::AppState> app_;
    std::shared_ptr<buffer::IndexCell> cell_;
    std::unique_ptr<recorder::Parts> parts_;
    std::unique_ptr<recorder::BufferFootage> footage_;
    std::thread thread_;
    std::optional<pid_t> pid_;
};

// The same job without the recorder: the same window input, encoder, keyframe rule and segment muxer,
// with nothing between the window and the encoder but the conversion the encoder needs.
Result<platform::Child> start_bare(const fs::path& work, std::uint64_t window, const std::string& display) {
    fs::create_directories(work);
    platform::SpawnOptions options;
    options.argv = {"/usr/bin/ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error"};
    auto append = [&](const std::vector<std::string>& more) {
        options.argv.insert(options.argv.end(), more.begin(), more.end());
    };
    append(recorder::window_input_args(display, window, kFps));
    append(encoders::encoder_args(kEncoder, kFps));
    append(encoders::keyframe_args());
    append(recorder::segment_output_args(kEncoder));
    options.cwd = work;
    return platform::spawn(options);
}

// Each side's FFmpeg CPU seconds per recorded second.
struct Round {
    double recorder = 0;
    double bare = 0;
};

// Both sides record the window at once, over the same seconds: a machine that gets busier or quieter
// meanwhile weighs on both alike.
std::optional<Round> record_round(const fs::path& work, std::uint64_t window, const std::string& display,
                                  int seconds) {
    RecorderSide recorder(work);
    auto bare = start_bare(work / "bare", window, display);
    if (!recorder.pid() || !bare) return std::nullopt;
    std::this_thread::sleep_for(kWarmUp);
    const double self_before = thread_cpu_seconds();
    const double recorder_before = cpu_seconds(*recorder.pid());
    const double bare_before = cpu_seconds(bare->pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Round round{(cpu_seconds(*recorder.pid()) - recorder_before) / seconds,
                      (cpu_seconds(bare->pid()) - bare_before) / seconds};
    std::printf("  recorder thread and program: %.3f CPU s over %d s\n", thread_cpu_seconds() - self_before, seconds);
    bare->kill_and_wait();
    return round;
}

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : sized(20, 2);
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : sized(3, 1));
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
                           fmt::format("{}x{}", kWidth, kHeight)};
    window_options.in = platform::Stdio::pipe();
    window_options.out = platform::Stdio::pipe();
    auto game = platform::spawn(window_options);
    auto ready = game ? read_line(game->out.get()) : std::nullopt;
    if (!ready || !ready->starts_with("ready ")) {
        std::fprintf(stderr, "the fake game window doesn't start\n");
        return 1;
    }
    const std::uint64_t window = std::stoull(ready->substr(6));

    std::vector<double> rec_rates, bare_rates, ratios;
    for (int round = 0; round < rounds; ++round) {
        const auto figures = record_round(work / fmt::format("round-{}", round), window, display, seconds);
        if (!figures) {
            std::fprintf(stderr, "an FFmpeg doesn't start\n");
            return 1;
        }
        std::printf("round %d: recorder's FFmpeg %.3f, bare FFmpeg %.3f CPU s per recorded s over %d s", round + 1,
                    figures->recorder, figures->bare, seconds);
        rec_rates.push_back(figures->recorder);
        bare_rates.push_back(figures->bare);
        if (figures->bare > 0) {
            ratios.push_back(figures->recorder / figures->bare);
            std::printf(", ratio %.3f", ratios.back());
        }
        std::printf("\n");
    }
    const Spread rec = spread(rec_rates);
    const Spread bare = spread(bare_rates);
    std::printf("recorder's FFmpeg: median %.3f CPU s per recorded s (%.3f-%.3f over %d rounds of %d s)\n", rec.median,
                rec.low, rec.high, rounds, seconds);
    std::printf("bare FFmpeg, same window input, encoder, keyframes and segment muxer: median %.3f CPU s per recorded s "
                "(%.3f-%.3f)\n",
                bare.median, bare.low, bare.high);
    if (!ratios.empty()) {
        const Spread ratio = spread(ratios);
        std::printf("ratio recorder / bare: median %.3f (%.3f-%.3f; goal at most 1.05)\n", ratio.median, ratio.low,
                    ratio.high);
    }

    game->kill_and_wait();
    xvfb->kill_and_wait();
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
