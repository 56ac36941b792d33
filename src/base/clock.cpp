/*
 * Answers the time from the system's clocks, or from two counters that move only on request.
 * Deadlines and spans are worked out from the steady reading alone, so setting the system clock
 * changes neither. A Deadline keeps a pointer to its clock, which must outlive it.
 */
#include "base/clock.h"

#include <algorithm>

#include "base/named_thread.h"

namespace tickreel {

Deadline Clock::deadline_in(std::chrono::milliseconds limit) const { return Deadline(*this, limit); }

std::chrono::milliseconds Clock::since(std::int64_t began) const {
    return std::chrono::milliseconds(steady_ms() - began);
}

Deadline::Deadline(const Clock& clock, std::chrono::milliseconds limit)
    : clock_(&clock), at_(clock.steady_ms() + limit.count()) {}

std::chrono::milliseconds Deadline::left() const {
    // With at_ at 5000 and the clock at 5200, the -200 becomes 0.
    return std::chrono::milliseconds(std::max<std::int64_t>(0, at_ - clock_->steady_ms()));
}

std::int64_t SystemClock::wall_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t SystemClock::steady_ms() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool SystemClock::sleep_for(std::chrono::milliseconds time, std::stop_token stop) const {
    return pause_for(time, std::move(stop));
}

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

bool ManualClock::sleep_for(std::chrono::milliseconds time, std::stop_token stop) const {
    // A stop requested beforehand leaves both counters unmoved; a negative `time` moves them by
    // zero.
    if (stop.stop_requested()) return false;
    advance(std::max<std::int64_t>(0, time.count()));
    return !stop.stop_requested();
}

}  // namespace tickreel
