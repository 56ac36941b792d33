// What every FFmpeg pass of tick finding needs to know besides its footage.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "base/clock.h"

namespace tickreel::ticks {

struct PassSettings {
    std::filesystem::path tmp_dir;
    std::filesystem::path ffmpeg;
    std::optional<Deadline> deadline;  // the caller's end: passes are killed at it
    ClockRef clock;
    std::stop_token stop;  // requested once nobody waits for the result: passes are killed
};

}  // namespace tickreel::ticks
