/*
 * Starts threads whose failure is recorded and told rather than ending the program. The thread and
 * its NamedThread handle share one Shared record: the body's wrapper calls end on it as its last
 * step, and done, failure and join_within read the outcome under its lock. The sink for deaths is
 * one atomic pointer for the whole program.
 */
#include "base/named_thread.h"

#include "base/panic.h"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>

namespace tickreel {

namespace {

// Linux allows 16 bytes with the closing zero, and pthread_setname_np refuses a longer name.
constexpr std::size_t kKernelNameBytes = 15;

void write_to_stderr(std::string_view name, std::string_view what) {
    std::string line = thread_death_text(name, what) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::atomic<ThreadDeathSink> g_death_sink{&write_to_stderr};

}  // namespace

struct NamedThread::Shared {
    std::string name;
    std::mutex lock;
    std::condition_variable ended_signal;
    bool ended = false;
    std::optional<std::string> failure;

    void end(std::optional<std::string> what) {
        // Told before `ended` is set and outside the lock: whoever sees the thread as ended knows
        // the sink has returned, and the sink may itself ask for the thread's state.
        if (what) g_death_sink.load()(name, *what);
        std::lock_guard hold(lock);
        failure = std::move(what);
        ended = true;
        ended_signal.notify_all();
    }
};

void set_thread_death_sink(ThreadDeathSink sink) { g_death_sink = sink ? sink : &write_to_stderr; }

bool pause_for(std::chrono::milliseconds time, std::stop_token stop) {
    if (time.count() <= 0) return !stop.stop_requested();
    std::mutex lock;
    std::condition_variable_any woken;
    std::unique_lock hold(lock);
    // The predicate stays false, so a spurious wake-up doesn't shorten the pause; only the time or
    // `stop` ends it.
    woken.wait_for(hold, stop, time, [] { return false; });
    return !stop.stop_requested();
}

std::string thread_death_text(std::string_view name, std::string_view what) {
    std::string text = "The thread " + std::string(name) + " stopped";
    if (!what.empty()) text += ": " + std::string(what);
    return text;
}

std::string kernel_thread_name(std::string_view name) {
    if (name.size() <= kKernelNameBytes) return std::string(name);
    // Backs up to the start of a UTF-8 character. With 14 letters and a two-byte "é", byte 15 is a
    // continuation, so the cut moves to 14 and drops the whole character.
    std::size_t cut = kKernelNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

Result<NamedThread> NamedThread::start(std::string name, Body body, std::source_location where) {
    NamedThread thread;
    thread.shared_ = std::make_shared<Shared>();
    thread.shared_->name = std::move(name);
    try {
        // The thread holds its own reference to Shared, so the record outlives a handle that is
        // moved or destroyed.
        thread.thread_ = std::jthread([shared = thread.shared_, body = std::move(body), where](std::stop_token stop) {
            pthread_setname_np(pthread_self(), kernel_thread_name(shared->name).c_str());
            panic::on_thread_start(shared->name);
            // A thread that fails is recorded as a panic and the program goes on without it.
            try {
                body(std::move(stop));
            } catch (abi::__forced_unwind&) {
                // glibc unwinds a cancelled or exiting thread this way; it isn't a failure, and
                // swallowing it would abort the program.
                shared->end(std::nullopt);
                throw;
            } catch (...) {
                auto message = panic::message_of(std::current_exception());
                panic::report(message, where);
                // A failure without a message is stored as empty text, so failure() still tells it
                // from a normal end.
                shared->end(message.value_or(std::string()));
                return;
            }
            shared->end(std::nullopt);
        });
    } catch (const std::system_error& e) {
        return fail(Error("Can't start the thread " + thread.shared_->name, {e.what()}));
    }
    return thread;
}

const std::string& NamedThread::name() const {
    static const std::string none;
    return shared_ ? shared_->name : none;
}

bool NamedThread::done() const {
    if (!shared_) return true;
    std::lock_guard hold(shared_->lock);
    return shared_->ended;
}

std::optional<std::string> NamedThread::failure() const {
    if (!shared_) return std::nullopt;
    std::lock_guard hold(shared_->lock);
    return shared_->failure;
}

bool NamedThread::join_within(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return true;
    {
        std::unique_lock hold(shared_->lock);
        // On false the thread goes on running and can be joined later.
        if (!shared_->ended_signal.wait_for(hold, limit, [&] { return shared_->ended; })) return false;
    }
    thread_.join();
    return true;
}

void NamedThread::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace tickreel
