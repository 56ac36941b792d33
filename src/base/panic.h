// Panics: a failure that escapes a thread, a job, a route or a callback. Whoever catches one reports it
// here; the program's crash record (installed at start) is told on the failing thread, and the thread,
// job or route ends while the program goes on.
#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace tickreel::panic {

struct Report {
    std::optional<std::string> message;  // none when the failure carried no text
    std::string location;                // "file:line:column"
    std::string thread;                  // the thread's own name, "main" or "unnamed"
};

// Told of every panic, on the failing thread. Until one is set, panics go unrecorded.
using Hook = void (*)(const Report& report);
// Installs `hook` and returns the one installed before it.
Hook set_hook(Hook hook);

// Reports a panic to the hook. A panic raised while this thread is already inside the hook is dropped, so
// the hook can never call itself.
void report(std::optional<std::string> message, std::source_location where = std::source_location::current());

// The failure that is being handled, as a message: the exception's text, none for a thrown non-exception.
std::optional<std::string> message_of(const std::exception_ptr& failure);

// Runs `body`; an exception escaping it is reported as a panic at `where` and its message returned.
template <typename F>
std::optional<std::string> run_guarded(F&& body, std::source_location where = std::source_location::current()) {
    try {
        std::forward<F>(body)();
        return std::nullopt;
    } catch (...) {
        auto message = message_of(std::current_exception());
        report(message, where);
        return message.value_or(std::string());
    }
}

// "src/base/named_thread.cpp:53:17": the path from the source tree's src/ (the build machine's folders
// are nobody's business), the line and the column.
std::string location_text(const std::source_location& where);

// The thread's name as panics report it: its own name, "main" for the main thread, else "unnamed".
void name_this_thread(std::string_view name);
void mark_main_thread();
std::string this_thread_name();
// The same name from a fixed buffer of this thread's, readable from a signal handler.
const char* this_thread_name_for_signal();

// Called by every thread the program starts, first thing, with its name: names it for panics and runs the
// start hook (which gives it an alternate stack for fatal signals).
using ThreadStartHook = void (*)();
void set_thread_start_hook(ThreadStartHook hook);
void on_thread_start(std::string_view name);

}  // namespace tickreel::panic
