#include "app/chores.h"

#include <condition_variable>

#include <fmt/format.h>

#include "state/log.h"

namespace tickreel::main {

bool Chores::start(std::string name, NamedThread::Body body) {
    std::lock_guard lock(lock_);
    std::erase_if(threads_, [](const NamedThread& t) { return t.done(); });
    auto thread = NamedThread::start(name, std::move(body));
    if (!thread) {
        state::write_log_line(fmt::format("Couldn't start the thread {}: {}", name, error_text(thread.error())));
        return false;
    }
    threads_.push_back(std::move(*thread));
    return true;
}

void Chores::stop_all() {
    std::vector<NamedThread> threads;
    {
        std::lock_guard lock(lock_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.request_stop();
    for (auto& t : threads) t.join();
}

bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds time) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, time, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace tickreel::main
