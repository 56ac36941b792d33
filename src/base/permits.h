// A counting semaphore that grants permits in the order they were asked for, so a taker of several
// permits (footage deletion takes them all) is not passed over forever by takers of one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace tickreel {

class FifoPermits {
public:
    explicit FifoPermits(std::size_t count) : total_(count), available_(count) {}
    FifoPermits(const FifoPermits&) = delete;
    FifoPermits& operator=(const FifoPermits&) = delete;

    // Waits as long as it takes for `n` permits.
    void take(std::size_t n = 1);
    // Waits up to `limit` for `n` permits; false (holding none) when the time ran out.
    bool take_within(std::size_t n, std::chrono::milliseconds limit);
    void give_back(std::size_t n = 1);

    std::size_t total() const { return total_; }
    std::size_t available() const;
    std::size_t waiting() const;  // takers in line

private:
    bool my_turn(std::uint64_t ticket, std::size_t n) const;
    bool wait_in_line(std::size_t n, const std::optional<std::chrono::milliseconds>& limit);

    const std::size_t total_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t available_;
    std::deque<std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
};

// Takes permits (waiting in line) and holds them for its life.
class PermitHold {
public:
    PermitHold(FifoPermits& permits, std::size_t n) : permits_(&permits), n_(n) { permits_->take(n_); }
    ~PermitHold() { permits_->give_back(n_); }
    PermitHold(const PermitHold&) = delete;
    PermitHold& operator=(const PermitHold&) = delete;

private:
    FifoPermits* permits_;
    std::size_t n_;
};

}  // namespace tickreel
