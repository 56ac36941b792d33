// Time as the program sees it. Code that waits or stamps takes a Clock so that tests can move time: every
// reading of the time and every timed wait in the program goes through one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>

namespace tickreel {

class Deadline;

class Clock {
public:
    virtual ~Clock() = default;
    // Unix milliseconds of the system clock.
    virtual std::int64_t wall_ms() const = 0;
    // Milliseconds of a monotonic clock with an arbitrary origin.
    virtual std::int64_t steady_ms() const = 0;
    // Waits `time` as this clock counts it; false, as soon as it is, when `stop` is requested.
    virtual bool sleep_for(std::chrono::milliseconds time, std::stop_token stop = {}) const = 0;

    // The moment `limit` from now.
    Deadline deadline_in(std::chrono::milliseconds limit) const;
    // Time gone by since `began`, a reading of steady_ms.
    std::chrono::milliseconds since(std::int64_t began) const;
};

// A moment on a clock's steady time.
class Deadline {
public:
    Deadline(const Clock& clock, std::chrono::milliseconds limit);
    bool passed() const { return clock_->steady_ms() >= at_; }
    // What is left until the moment; zero once it has passed.
    std::chrono::milliseconds left() const;

private:
    const Clock* clock_;
    std::int64_t at_;
};

class SystemClock final : public Clock {
public:
    std::int64_t wall_ms() const override;
    std::int64_t steady_ms() const override;
    bool sleep_for(std::chrono::milliseconds time, std::stop_token stop = {}) const override;
    static SystemClock& instance();
};

// The clock a record of parts reads. It has no default, so a record holding one can't be made without
// naming its clock: code built for a test never reads the real time by accident.
class ClockRef {
public:
    ClockRef(const Clock& clock) : clock_(&clock) {}
    ClockRef(const Clock* clock) : clock_(clock) {}
    const Clock* operator->() const { return clock_; }
    const Clock& operator*() const { return *clock_; }
    operator const Clock*() const { return clock_; }

private:
    const Clock* clock_;
};

// A clock that only moves when told to. A sleep on it moves it by the sleep's length at once, so code that
// waits out a timer on it runs at full speed and sees the time it waited.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t wall_ms = 1'700'000'000'000, std::int64_t steady_ms = 0)
        : wall_(wall_ms), steady_(steady_ms) {}
    std::int64_t wall_ms() const override { return wall_.load(); }
    std::int64_t steady_ms() const override { return steady_.load(); }
    bool sleep_for(std::chrono::milliseconds time, std::stop_token stop = {}) const override;
    void advance(std::int64_t ms) const {
        wall_ += ms;
        steady_ += ms;
    }
    // Moves the system clock alone, as setting it or waking from sleep does (the steady clock stands
    // still while the computer sleeps).
    void move_wall(std::int64_t ms) const { wall_ += ms; }

private:
    mutable std::atomic<std::int64_t> wall_;
    mutable std::atomic<std::int64_t> steady_;
};

}  // namespace tickreel
