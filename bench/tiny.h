// The tests run every benchmark once at a tiny size, with TICKREEL_BENCH_TINY set, to show it still runs;
// its figures mean nothing then. `make bench` leaves it unset and runs the full sizes.
#pragma once

#include <cstdlib>

inline bool tiny_run() {
    const char* value = std::getenv("TICKREEL_BENCH_TINY");
    return value && *value && *value != '0';
}

// The full size, or the tiny one under the tests.
template <typename T>
T sized(T full, T tiny) {
    return tiny_run() ? tiny : full;
}
