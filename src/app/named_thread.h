// A long-running thread of the program, named as the system shows it, that can be waited for with a
// time limit at quit.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tickreel::main {

class NamedThread {
public:
    NamedThread(std::string name, std::function<void()> body);
    ~NamedThread();
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;

    const std::string& name() const { return name_; }
    bool done() const { return done_->load(); }
    // Waits up to `limit` for the thread to end; a thread still running then is left to the process's end.
    bool join_within(std::chrono::milliseconds limit);

private:
    std::string name_;
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

}  // namespace tickreel::main
