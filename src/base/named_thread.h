// The one way the program starts a thread: named as the system shows it, stoppable through its stop
// token, joined with a time limit at quit, and an exception inside it logged and recorded instead of
// ending the program. Destroying a NamedThread asks it to stop and waits for it, so a thread never
// outlives the object that owns it (nor, when the owner is placed right, what it points to).
#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/error.h"

namespace tickreel {

// Told when a thread ends by an exception: its whole name and the exception's text. Start-up points it
// at the program's log; until then the line goes to standard error.
using ThreadDeathSink = void (*)(std::string_view name, std::string_view what);
void set_thread_death_sink(ThreadDeathSink sink);

// The calling thread waits `time` of real time, paced here and nowhere else; false, as soon as it is, when
// `stop` is requested. A wait that is a timer takes a Clock instead (Clock::sleep_for), so tests can move it;
// this paces polls, whose length no test needs to move.
bool pause_for(std::chrono::milliseconds time, std::stop_token stop = {});

// "The thread {name} stopped: {what}", or without the colon part when nothing more is known.
std::string thread_death_text(std::string_view name, std::string_view what);

// The name the kernel keeps (15 bytes), cut where a UTF-8 character begins.
std::string kernel_thread_name(std::string_view name);

class NamedThread {
public:
    using Body = std::function<void(std::stop_token)>;

    // An empty handle: no thread.
    NamedThread() = default;
    // Starts `body` on a new thread named `name`. Fails with the system's reason when no thread can be had.
    // A panic in the body is reported at `where`, the place that started the thread.
    static Result<NamedThread> start(std::string name, Body body,
                                     std::source_location where = std::source_location::current());
    template <typename F>
    requires(!std::invocable<F, std::stop_token> && std::invocable<F>) static Result<NamedThread> start(
        std::string name, F body, std::source_location where = std::source_location::current()) {
        return start(std::move(name), Body([body = std::move(body)](std::stop_token) mutable { body(); }), where);
    }

    NamedThread(NamedThread&&) noexcept = default;
    // Stops and joins the thread this handle held before taking the other's.
    NamedThread& operator=(NamedThread&&) noexcept = default;
    // Stops and joins the thread.
    ~NamedThread() = default;

    // The name as given, whole (log lines use it; the kernel keeps 15 bytes of it).
    const std::string& name() const;
    // A thread was started and hasn't been joined yet.
    bool joinable() const { return thread_.joinable(); }
    // The body has returned (or thrown). True for an empty handle.
    bool done() const;
    // The exception's text when the body ended by one.
    std::optional<std::string> failure() const;

    void request_stop() { thread_.request_stop(); }
    std::stop_token stop_token() const { return thread_.get_stop_token(); }
    // Waits up to `limit` for the body to end, then joins. False when it still runs.
    bool join_within(std::chrono::milliseconds limit);
    // Waits as long as the body runs.
    void join();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::jthread thread_;
};

}  // namespace tickreel
