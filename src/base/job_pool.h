// The one pool for blocking work that must not hold a request's thread for long (file work, FFmpeg runs,
// saves and deletions). Threads are started as jobs need them, up to a limit, and live until the pool
// ends; a job runs to its end even when nobody waits for its result any more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/named_thread.h"
#include "base/panic.h"

namespace tickreel {

// The failure of a job that threw, or that never ran because the pool had closed.
std::string job_failure_text(std::string_view what);
inline constexpr const char* kJobCancelled = "The job was cancelled: the program is quitting";

class JobPool {
public:
    // Threads are named `thread_name`; at most `max_threads` run at once, later jobs wait in order.
    explicit JobPool(std::string thread_name = "route-job", std::size_t max_threads = 32);
    // Closes the pool, lets every job already taken run to its end and joins the threads.
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    // Queues `job`; the future gives its value, or the failure when it threw or the pool had closed.
    template <typename F>
    auto submit(F job) -> std::future<Result<std::invoke_result_t<F&>>> {
        using R = std::invoke_result_t<F&>;
        auto promise = std::make_shared<std::promise<Result<R>>>();
        auto future = promise->get_future();
        auto task = [promise, job = std::move(job)]() mutable { fulfil(*promise, job); };
        if (auto queued = enqueue(std::move(task)); !queued) promise->set_value(std::unexpected(queued.error()));
        return future;
    }

    // Runs `job` on the pool and waits for it.
    template <typename F>
    auto run(F job) -> Result<std::invoke_result_t<F&>> {
        return submit(std::move(job)).get();
    }

    // Takes no new jobs from now on; the queued ones still run.
    void close();

    std::size_t thread_count() const;

private:
    template <typename R, typename F>
    static void fulfil(std::promise<Result<R>>& promise, F& job) {
        try {
            if constexpr (std::is_void_v<R>) {
                job();
                promise.set_value(Result<void>{});
            } else {
                promise.set_value(Result<R>(job()));
            }
        } catch (...) {
            // A job that fails is a panic: recorded, and its waiter told.
            auto message = panic::message_of(std::current_exception());
            panic::report(message);
            promise.set_value(std::unexpected(Error(job_failure_text(message.value_or(std::string())))));
        }
    }

    Status enqueue(std::function<void()> task);
    void work(std::stop_token stop);

    std::string thread_name_;
    std::size_t max_threads_;
    mutable std::mutex lock_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
    bool closed_ = false;
    std::vector<NamedThread> threads_;
};

}  // namespace tickreel
