/*
 * Runs a body on a named thread and records its end in a flag shared with the owner. The flag
 * allows a wait with a time limit, which std::thread's join lacks, and tells the destructor
 * whether to join or let go.
 */
#include "app/named_thread.h"

#include <pthread.h>

#include <exception>

#include "state/log.h"

namespace tickreel::main {

NamedThread::NamedThread(std::string name, std::function<void()> body) : name_(std::move(name)) {
    // The thread captures copies and not the object, because once detached it can outlive it.
    thread_ = std::thread([name = name_, done = done_, body = std::move(body)] {
        // Linux allows 15 bytes and a closing zero; a longer name would be refused, not cut.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // A thread that fails is recorded and the program goes on without it.
        try {
            body();
        } catch (const std::exception& e) {
            state::write_log_line("The thread " + name + " stopped: " + e.what());
        } catch (...) {
            state::write_log_line("The thread " + name + " stopped");
        }
        done->store(true);
    });
}

NamedThread::~NamedThread() {
    if (!thread_.joinable()) return;
    if (done_->load()) {
        thread_.join();
    } else {
        // Destroying a std::thread that is still joinable would end the program.
        thread_.detach();
    }
}

bool NamedThread::join_within(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done_->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done_->load()) return false;
    if (thread_.joinable()) thread_.join();
    return true;
}

}  // namespace tickreel::main
