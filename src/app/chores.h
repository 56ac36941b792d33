// The shell's short-lived threads (a quit, a notice put back later, a close question's check), kept
// so that none outlives the program's teardown.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/named_thread.h"
#include "base/thread_set.h"

namespace tickreel::main {

class Chores {
public:
    // Starts `body` on a thread of its own. A thread that can't be had is logged with `failure`, whose "{}"
    // takes the system's reason; without one, as "Couldn't start the thread NAME: {}".
    bool start(std::string name, NamedThread::Body body, std::string_view failure = {});
    // Asks every thread to stop and waits for them.
    void stop_all();

private:
    ThreadSet threads_;
};

}  // namespace tickreel::main
