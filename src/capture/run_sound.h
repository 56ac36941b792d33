// Setting up a run's sound sources at its launch: a FIFO and two threads per source that is switched
// on, each source's first report, and which of them the run records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "capture/audio.h"
#include "capture/command.h"
#include "capture/pipe_writer.h"
#include "state/settings/config.h"

namespace tickreel::recorder {

struct SoundLaunch {
    std::string run_name;
    std::filesystem::path pipe_dir;        // where the run's FIFOs go
    std::optional<std::int64_t> game_pid;  // the game window's process
    std::chrono::milliseconds pass = audio::kSoundPass;
    ClockRef clock;  // times the wait for the first reports
    // Told the microphone's pipe when the run records one (the level meter reads it).
    std::function<void(std::weak_ptr<audio::AudioPipe>)> recording_mic;
};

// Starts the sources that `settings` switch on and waits at most 3 s for all their first reports
// together. Every source left out is logged and kept in the result's failures.
audio::RunSound start_sound(const state::Config& settings, const SoundLaunch& launch);

// The FFmpeg inputs of the running sources, in source order.
std::vector<SoundInput> sound_inputs(const audio::RunSound& sound);

}  // namespace tickreel::recorder
