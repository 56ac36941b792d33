/*
 * Waits for input on many descriptors with epoll, with an eventfd in the same set that lets
 * another thread cut the wait short. open() registers the eventfd before the poller is handed out,
 * and wait() swallows its event and returns just the others.
 */
#include "platform/poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>

namespace tickreel::platform {

Result<Poller> Poller::open() {
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) return fail(Error::from_errno(errno, "epoll_create1"));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return fail(Error::from_errno(errno, "eventfd"));
    Poller poller(std::move(epoll), std::move(wake));
    if (auto watched = poller.watch(poller.wake_.get()); !watched) return fail(watched.error());
    return poller;
}

Status Poller::watch(int fd) {
    epoll_event event{};
    // Level-triggered: a descriptor with input left unread is reported again by the next wait().
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) return fail(Error::from_errno(errno, "epoll_ctl"));
    return {};
}

void Poller::drop(int fd) { ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr); }

std::vector<int> Poller::wait(std::chrono::milliseconds limit) {
    std::array<epoll_event, 64> events{};
    // A negative timeout would make epoll_wait block without end, so it becomes 0.
    const auto timeout = std::clamp<std::int64_t>(limit.count(), 0, std::numeric_limits<int>::max());
    const int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), static_cast<int>(timeout));
    std::vector<int> ready;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == wake_.get()) {
            // One read sets the counter back to 0 however many wakes added to it; left unread, it
            // would end each later wait at once.
            std::uint64_t count = 0;
            [[maybe_unused]] auto drained = ::read(wake_.get(), &count, sizeof count);
            continue;
        }
        ready.push_back(events[i].data.fd);
    }
    return ready;
}

void Poller::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

}  // namespace tickreel::platform
