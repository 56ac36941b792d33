/*
 * Threads enter through adopt(), which start() also uses, and a shared lock guards the list.
 * Stopping first moves the whole list out under that lock, then signals and joins with the lock
 * free, so a second stop finds nothing left to do.
 */
#include "base/thread_set.h"

#include "base/clock.h"

#include <algorithm>
#include <utility>

namespace tickreel {

// Takes no lock itself: the caller must hold `lock_`, as adopt() does.
std::vector<NamedThread> ThreadSet::take_ended() {
    std::vector<NamedThread> ended;
    std::erase_if(threads_, [&](NamedThread& t) {
        if (!t.done()) return false;
        ended.push_back(std::move(t));
        return true;
    });
    return ended;
}

std::vector<NamedThread> ThreadSet::take_all() {
    std::lock_guard hold(lock_);
    return std::exchange(threads_, {});
}

Status ThreadSet::start(std::string name, NamedThread::Body body, std::source_location where) {
    auto started = NamedThread::start(std::move(name), std::move(body), where);
    if (!started) return fail(started.error());
    adopt(std::move(*started));
    return {};
}

void ThreadSet::adopt(NamedThread thread) {
    // Declared before `hold`, so it is destroyed after the lock is released.
    std::vector<NamedThread> ended;
    std::lock_guard hold(lock_);
    ended = take_ended();
    if (thread.done())
        ended.push_back(std::move(thread));
    else
        threads_.push_back(std::move(thread));
}

void ThreadSet::stop_all() {
    auto threads = take_all();
    for (auto& t : threads) t.request_stop();
    for (auto& t : threads) t.join();
}

bool ThreadSet::stop_within(std::chrono::milliseconds limit) {
    auto threads = take_all();
    for (auto& t : threads) t.request_stop();
    const auto deadline = SystemClock::instance().deadline_in(limit);
    bool all = true;
    // join_within comes first so that `&&` can't skip it once `all` is false. With a limit of 500
    // ms, a first join taking 300 leaves 200 for the rest.
    for (auto& t : threads) all = t.join_within(deadline.left()) && all;
    return all;
}

}  // namespace tickreel
