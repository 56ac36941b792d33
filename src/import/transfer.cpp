/*
 * Lets a running transfer be ended from outside, by a job's cancel or by a wait that lasts too
 * long. A watch thread polls both and raises one stop flag, which the client reads through a
 * pointer from share_site_options.
 */
#include "import/transfer.h"

#include <thread>

#include "base/named_thread.h"

namespace tickreel::import {

namespace {

constexpr auto poll_every = std::chrono::milliseconds(20);
// The client's own no-data limit stays out of the way: the watch measures the waits on the clock.
constexpr auto client_read_timeout = std::chrono::hours(24);

}  // namespace

void CancelSignal::cancel() {
    flag_.exchange(true);
    // Taking the lock after setting the flag closes a gap: a waiter has either seen the flag or is
    // already asleep when the wake-up comes.
    std::lock_guard hold(mutex_);
    woken_.notify_all();
}

bool CancelSignal::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock hold(mutex_);
    return woken_.wait_for(hold, limit, [this] { return flag_.load(); });
}

TransferWatch::TransferWatch(const Clock& clock, const CancelSignal& cancel, std::int64_t limit_ms)
    : clock_(clock), cancel_(cancel), deadline_ms_(clock.steady_ms() + limit_ms) {
    auto started = NamedThread::start("import-watch", [this](std::stop_token stop) { watch(stop); });
    if (started) {
        thread_ = std::move(*started);
    } else {
        // Without its thread nothing could end a stuck transfer, so it starts out stopped.
        stop_ = true;
    }
}

TransferWatch::~TransferWatch() {
    thread_.request_stop();
    thread_.join();
}

// Has no effect once the watch has ended.
void TransferWatch::restart(std::int64_t limit_ms) { deadline_ms_ = clock_.steady_ms() + limit_ms; }

void TransferWatch::watch(std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (cancel_.cancelled()) {
            stop_ = true;
            return;
        }
        if (clock_.steady_ms() >= deadline_ms_.load()) {
            // Set before stop_, so whoever sees the stop can already read its cause.
            timed_out_ = true;
            stop_ = true;
            return;
        }
        pause_for(poll_every);
    }
}

httpclient::ClientOptions share_site_options(const TransferWatch& watch) {
    httpclient::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.read_timeout = client_read_timeout;
    options.follow_redirects = false;
    options.ca_file = httpclient::site_ca_file();
    // The watch must outlive the client's use of this pointer.
    options.cancel = watch.stop_flag();
    return options;
}

}  // namespace tickreel::import
