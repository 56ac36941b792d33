// The sound clock: a monotonic count of sample periods at 48 kHz that the sound capture, the pipe
// writers and a run's first-picture cell all measure time on.
#pragma once

#include <cstdint>

namespace tickreel::audio {

inline constexpr std::int64_t kSoundRate = 48'000;

// CLOCK_MONOTONIC in periods of 1/48000 s.
std::int64_t clock_now();

}  // namespace tickreel::audio
