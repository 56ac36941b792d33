// What stops an import's transfer: the job's cancel signal, and the waits that run on the program's clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/clock.h"
#include "base/named_thread.h"
#include "net/httpclient.h"

namespace tickreel::import {

// Shared by the slot and the tasks of one job. Cancelling sets the flag before it wakes the waiters, so a
// task that wakes or looks between two pieces of work sees it set.
class CancelSignal {
public:
    void cancel();
    bool cancelled() const { return flag_.load(); }
    const std::atomic<bool>& flag() const { return flag_; }
    // Waits up to `limit` of real time; true once cancelled.
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    std::atomic<bool> flag_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable woken_;
};

// Ends one transfer (through the client's cancel flag) when the job is cancelled or the wait now running
// passes its limit on `clock`. Polls every 20 ms on a thread of its own.
class TransferWatch {
public:
    TransferWatch(const Clock& clock, const CancelSignal& cancel, std::int64_t limit_ms);
    ~TransferWatch();
    TransferWatch(const TransferWatch&) = delete;
    TransferWatch& operator=(const TransferWatch&) = delete;

    // A new wait of `limit_ms` begins now.
    void restart(std::int64_t limit_ms);
    const std::atomic<bool>* stop_flag() const { return &stop_; }
    bool timed_out() const { return timed_out_.load(); }

private:
    void watch(std::stop_token stop);

    const Clock& clock_;
    const CancelSignal& cancel_;
    std::atomic<std::int64_t> deadline_ms_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> timed_out_{false};
    NamedThread thread_;
};

// The client settings of every request to the share site: 15 s to connect, no redirects followed, the
// site's own trusted roots in a test build, stopped by `watch`.
httpclient::ClientOptions share_site_options(const TransferWatch& watch);

}  // namespace tickreel::import
