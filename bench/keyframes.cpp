// What a keyframe every second costs: the same moving 720p30 picture encoded with the recorder's own
// libx264 arguments into 2 s MPEG-TS segments, once with a keyframe forced every second (as recorded) and
// once every two seconds. Prints each bit rate and their ratio.
//
//   bench_keyframes [seconds]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capture/encoders.h"
#include "platform/spawn.h"
#include "tiny.h"

using namespace tickreel;
namespace fs = std::filesystem;

namespace {

constexpr int kFps = 30;

// The recorder's arguments for libx264, with the keyframes `every` seconds apart.
std::vector<std::string> recorder_video_args(int every) {
    auto args = encoders::encoder_args("libx264", kFps);
    if (every == 1) {
        const auto keys = encoders::keyframe_args();
        args.insert(args.end(), keys.begin(), keys.end());
        return args;
    }
    args.back() = std::to_string(kFps * every);
    args.insert(args.end(), {"-force_key_frames", fmt::format("expr:gte(t,n_forced*{})", every)});
    return args;
}

// Kilobits a second of the segments made, or a negative number when FFmpeg failed.
double encoded_kbps(const fs::path& dir, int every, int seconds) {
    fs::create_directories(dir);
    platform::SpawnOptions options;
    options.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    fmt::format("testsrc2=size=1280x720:rate={}", kFps), "-t", std::to_string(seconds)};
    const auto video = recorder_video_args(every);
    options.argv.insert(options.argv.end(), video.begin(), video.end());
    options.argv.insert(options.argv.end(),
                        {"-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_segment_type", "mpegts",
                         "-hls_segment_filename", (dir / "seg_%06d.ts").string(), (dir / "live.m3u8").string()});
    auto ran = platform::run(options);
    if (!ran || !ran->status.success()) return -1;
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".ts") bytes += e.file_size();
    return static_cast<double>(bytes) * 8 / 1000 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : sized(20, 2);
    const fs::path root = fs::temp_directory_path() / fmt::format("tickreel-bench-keyframes-{}", ::getpid());
    const double every_second = encoded_kbps(root / "1s", 1, seconds);
    const double every_two = encoded_kbps(root / "2s", 2, seconds);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (every_second < 0 || every_two < 0) {
        std::fprintf(stderr, "ffmpeg could not encode the footage\n");
        return 1;
    }
    std::printf("%d s of 720p30 testsrc2, libx264 with the recorder's arguments, 2 s MPEG-TS segments\n", seconds);
    std::printf("keyframe every second: %.0f kbit/s\n", every_second);
    std::printf("keyframe every 2 s: %.0f kbit/s\n", every_two);
    std::printf("1 s / 2 s: %.3f\n", every_second / every_two);
    return 0;
}
