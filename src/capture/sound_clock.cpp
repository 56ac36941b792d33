/*
 * Reads the monotonic clock as a count of sample periods: 1.5 s gives 72,000.
 */
#include "capture/sound_clock.h"

#include <ctime>

namespace tickreel::audio {

std::int64_t clock_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // In 64 bits, nanoseconds times 48,000 would overflow after about 53 hours on this clock.
    const __int128 ns = static_cast<__int128>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    return static_cast<std::int64_t>(ns * kSoundRate / 1'000'000'000);
}

}  // namespace tickreel::audio
