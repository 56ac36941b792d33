// Footage for the benchmarks: a 2-second 1080p30 MPEG-TS segment made by FFmpeg, and wall times.
#pragma once

#include <chrono>
#include <filesystem>

#include "platform/spawn.h"

// Blocks until FFmpeg exits, and -y lets it overwrite an existing file. False covers both a run
// that gave no result and one that ended with a failure status.
inline bool make_1080p_segment(const std::filesystem::path& file) {
    tickreel::platform::SpawnOptions options;
    options.argv = {"ffmpeg",     "-v",      "error",   "-y",
                    "-f",         "lavfi",   "-i",      "testsrc2=size=1920x1080:rate=30:duration=2",
                    "-c:v",       "libx264", "-preset", "ultrafast",
                    "-b:v",       "8M",      "-f",      "mpegts",
                    file.string()};
    auto ran = tickreel::platform::run(options);
    return ran && ran->status.success();
}

// The start must come from steady_clock too, which changes to the system time don't move.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
