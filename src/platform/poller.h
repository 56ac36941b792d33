// Waiting on many descriptors at once for input, from one thread that others can wake.
#pragma once

#include <chrono>
#include <vector>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tickreel::platform {

class Poller {
public:
    static Result<Poller> open();

    // Reports `fd` from wait() once it has input to read or its peer has gone, until it is dropped.
    Status watch(int fd);
    void drop(int fd);
    // The watched descriptors that are ready, after waiting at most `limit`; empty when woken or when
    // the time ran out.
    std::vector<int> wait(std::chrono::milliseconds limit);
    // Ends a wait() on another thread now.
    void wake();

private:
    Poller(UniqueFd epoll, UniqueFd wake) : epoll_(std::move(epoll)), wake_(std::move(wake)) {}
    UniqueFd epoll_;
    UniqueFd wake_;
};

}  // namespace tickreel::platform
