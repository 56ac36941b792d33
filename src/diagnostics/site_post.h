// What crash reports and feedback share on their way to the maker's site: a JSON post with the install id
// that follows no redirects and has a limit on the whole request, and the threads the sends run on.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/job_pool.h"
#include "base/named_thread.h"
#include "base/panic.h"
#include "base/thread_set.h"
#include "net/httpclient.h"
#include "state/app_state.h"

namespace tickreel::diagnostics {

struct SiteAnswer {
    httpclient::Head head;
    std::string body;  // empty when it broke off
    bool body_whole = true;
};

// Fails only when no answer head arrived (the client, the name look-up, the connection, the handshake, the
// time limit); a body that breaks off afterwards is an answer without a body.
Result<SiteAnswer> post_json_to_site(state::AppState& state, const std::string& url, std::string body,
                                     std::chrono::seconds whole_limit, const std::atomic<bool>* cancel);

// The send threads of one subsystem: each finishes even when nobody waits for it; all are asked to stop
// and joined when this goes.
class SendThreads {
public:
    SendThreads() = default;
    ~SendThreads();
    SendThreads(const SendThreads&) = delete;
    SendThreads& operator=(const SendThreads&) = delete;

    Status start(std::string name, NamedThread::Body body);
    // Set while the program quits: transfers that watch it are abandoned.
    const std::atomic<bool>& quitting() const { return quitting_; }

private:
    std::atomic<bool> quitting_{false};
    ThreadSet threads_;
};

// Runs `work` on a new send thread; the future gives its value, or the failure when it broke down (a panic,
// recorded as such) or no thread could be had, in which case `not_started` is called first.
template <typename F>
auto run_on_send_thread(SendThreads& threads, std::string name, F work, const std::function<void()>& not_started = {})
    -> std::future<Result<std::invoke_result_t<F&>>> {
    using R = std::invoke_result_t<F&>;
    auto promise = std::make_shared<std::promise<Result<R>>>();
    auto future = promise->get_future();
    auto started = threads.start(std::move(name), [promise, work = std::move(work)](std::stop_token) mutable {
        std::optional<R> value;
        if (auto broke = panic::run_guarded([&] { value.emplace(work()); })) {
            promise->set_value(std::unexpected(Error(job_failure_text(*broke))));
        } else {
            promise->set_value(std::move(*value));
        }
    });
    if (!started) {
        if (not_started) not_started();
        promise->set_value(std::unexpected(started.error()));
    }
    return future;
}

}  // namespace tickreel::diagnostics
