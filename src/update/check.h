// Making the updater at start, the one check of the maker's site, and the loop that checks once a day.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

#include "base/error.h"
#include "update/updates.h"

namespace tickreel::update {

inline constexpr std::int64_t kFirstCheckDelayMs = 30'000;
inline constexpr std::int64_t kLoopBeatMs = 60'000;
inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kHourMs = 3'600'000;

// Waits that many milliseconds of the clock; false when the wait was stopped.
using SleepFn = std::function<bool(std::int64_t ms)>;

// Sets up the updater and starts the check loop; logs why not when it can't.
void make_updater(Updates& updates);
// The updater alone, without the loop; false (logged) when it can't be made.
bool set_up_updater(Updates& updates);

// Checks the site now. Refused with "The update is being installed already" while an install runs.
Result<UpdateStatus> check_now(Updates& updates, bool asked_by_user);

// Whether the loop checks at `now`, given the last check's end and outcome.
bool check_due(std::int64_t now, std::int64_t last_check_ms, std::optional<bool> last_check_ok);

// The loop: the first check 30 s after start, then on a 60 s beat a day after a success or an hour after
// a failure; the background download is offered on every beat. Ends when `sleep` is stopped.
void check_loop(Updates& updates, const SleepFn& sleep);

// Sleeps on `clock`, ending early when `stop` is asked.
SleepFn clock_sleep(const Clock& clock, std::stop_token stop);

}  // namespace tickreel::update
