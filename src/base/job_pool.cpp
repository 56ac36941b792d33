/*
 * Runs queued jobs in order on threads that enqueue starts when too few are idle. lock_ guards the
 * queue, the idle count, the closed flag and the thread list, and is let go while a job runs, so a
 * job may submit others.
 */
#include "base/job_pool.h"

#include <utility>

namespace tickreel {

std::string job_failure_text(std::string_view what) {
    if (what.empty()) return "The job stopped unexpectedly";
    return "The job stopped unexpectedly: " + std::string(what);
}

JobPool::JobPool(std::string thread_name, std::size_t max_threads)
    : thread_name_(std::move(thread_name)), max_threads_(max_threads == 0 ? 1 : max_threads) {}

JobPool::~JobPool() {
    close();
    std::vector<NamedThread> threads;
    {
        std::lock_guard hold(lock_);
        // Moved out so that the joins happen without lock_, which the threads need to finish.
        threads = std::move(threads_);
    }
    for (auto& thread : threads) thread.join();
}

void JobPool::close() {
    {
        std::lock_guard hold(lock_);
        closed_ = true;
    }
    wake_.notify_all();
}

std::size_t JobPool::thread_count() const {
    std::lock_guard hold(lock_);
    return threads_.size();
}

Status JobPool::enqueue(std::function<void()> task) {
    std::unique_lock hold(lock_);
    if (closed_) return fail(kJobCancelled);
    queue_.push_back(std::move(task));
    // A thread already woken still counts as idle until it takes its job. With one idle thread, a
    // second quick job makes the queue 2 and starts another thread.
    if (idle_ >= queue_.size() || threads_.size() >= max_threads_) {
        hold.unlock();
        wake_.notify_one();
        return {};
    }
    // A thread that can't be had leaves the job to the threads there are; with none, it can never run.
    auto thread = NamedThread::start(thread_name_, [this](std::stop_token stop) { work(stop); });
    if (thread) {
        threads_.push_back(std::move(*thread));
    } else if (threads_.empty()) {
        queue_.pop_back();
        return fail(thread.error().wrap("No thread could be started for the job"));
    }
    return {};
}

void JobPool::work(std::stop_token stop) {
    std::unique_lock hold(lock_);
    for (;;) {
        ++idle_;
        wake_.wait(hold, stop, [&] { return !queue_.empty() || closed_; });
        --idle_;
        // An empty queue here means closing or a stop; after close alone, queued jobs run first.
        if (queue_.empty()) return;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        hold.unlock();
        task();
        hold.lock();
    }
}

}  // namespace tickreel
