#include "app/chores.h"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "state/log.h"

namespace tickreel::main {

bool Chores::start(std::string name, NamedThread::Body body) {
    auto started = threads_.start(name, std::move(body));
    if (!started) {
        state::write_log_line(fmt::format("Couldn't start the thread {}: {}", name, error_text(started.error())));
        return false;
    }
    return true;
}

void Chores::stop_all() { threads_.stop_all(); }

bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds time) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, time, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace tickreel::main
