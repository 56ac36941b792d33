// Short-lived threads kept together so that none outlives its owner: each start lets go of the threads
// that have ended, and stopping (or destroying the set) asks every thread to stop and waits for them.
#pragma once

#include <chrono>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/named_thread.h"

namespace tickreel {

class ThreadSet {
public:
    ThreadSet() = default;
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;
    // Stops and waits for every thread.
    ~ThreadSet() { stop_all(); }

    // Starts `body` on a thread named `name`; the system's reason when no thread can be had.
    Status start(std::string name, NamedThread::Body body,
                 std::source_location where = std::source_location::current());
    template <typename F>
    requires(!std::invocable<F, std::stop_token> && std::invocable<F>) Status
        start(std::string name, F body, std::source_location where = std::source_location::current()) {
        return start(std::move(name), NamedThread::Body([body = std::move(body)](std::stop_token) mutable { body(); }),
                     where);
    }
    // Keeps a thread started elsewhere until it ends or the set stops.
    void adopt(NamedThread thread);

    // Asks every thread to stop, then waits for each as long as it runs.
    void stop_all();
    // Asks every thread to stop and waits at most `limit` in all for them to end; false when one still ran
    // then (it is still joined before this returns, as the set never lets a thread outlive it).
    bool stop_within(std::chrono::milliseconds limit);

private:
    // Takes the ended threads out under the lock, so they are joined after it is let go.
    std::vector<NamedThread> take_ended();
    std::vector<NamedThread> take_all();

    std::mutex lock_;
    std::vector<NamedThread> threads_;
};

}  // namespace tickreel
