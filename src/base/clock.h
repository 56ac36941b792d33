// Time as the program sees it. Code that waits or stamps takes a Clock so that tests can move time.
#pragma once

#include <atomic>
#include <cstdint>

namespace tickreel {

class Clock {
public:
    virtual ~Clock() = default;
    // Unix milliseconds of the system clock.
    virtual std::int64_t wall_ms() const = 0;
    // Milliseconds of a monotonic clock with an arbitrary origin.
    virtual std::int64_t steady_ms() const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t wall_ms() const override;
    std::int64_t steady_ms() const override;
    static SystemClock& instance();
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t wall_ms = 1'700'000'000'000, std::int64_t steady_ms = 0)
        : wall_(wall_ms), steady_(steady_ms) {}
    std::int64_t wall_ms() const override { return wall_.load(); }
    std::int64_t steady_ms() const override { return steady_.load(); }
    void advance(std::int64_t ms) {
        wall_ += ms;
        steady_ += ms;
    }
    void set_wall(std::int64_t ms) { wall_ = ms; }

private:
    std::atomic<std::int64_t> wall_;
    std::atomic<std::int64_t> steady_;
};

}  // namespace tickreel
