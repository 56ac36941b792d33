// The one share job slot: the record of the newest share job (what the viewer polls), its number
// counter and the thread the job runs on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/named_thread.h"
#include "base/thread_set.h"
#include "share/links.h"

namespace tickreel::share {

// checking, preparing and uploading are running; the rest are final.
enum class JobState : std::uint8_t { checking, preparing, uploading, done, failed, cancelled };

std::string_view job_state_name(JobState state);

// What the job and the routes share: bytes of the request body handed to the connection, and the
// flag that deletes the link again once the site answers.
struct JobCounters {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<bool> cancel_after_sending{false};
};

struct ShareJob {
    std::uint64_t id = 0;
    JobState state = JobState::checking;
    std::optional<std::string_view> step;  // "data", "ticks" or "sound" while preparing
    std::string file;
    std::filesystem::path path;
    std::uint64_t total = 0;
    std::shared_ptr<JobCounters> counters = std::make_shared<JobCounters>();
    std::optional<ShareEntry> link;
    std::optional<std::string> error;

    bool running() const { return state <= JobState::uploading; }
    nlohmann::json to_value() const;
};

// How a job ended: its link, or the sentence for the user.
using JobOutcome = std::expected<Link, std::string>;

class JobSlot {
public:
    JobSlot() = default;
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;
    ~JobSlot();

    // What the start hands the job's thread: its number and the counters it shares with the record.
    struct Started {
        std::uint64_t id = 0;
        std::shared_ptr<JobCounters> counters;
    };
    using Launch = std::function<Result<NamedThread>(const Started&)>;

    // Puts a new job in checking into the slot and starts its thread, both under the slot's lock;
    // none while a job runs. A thread that can't be had leaves the job failed with the reason.
    std::optional<std::uint64_t> start(std::string file, std::filesystem::path path, std::uint64_t size,
                                       const Launch& launch);

    // The job `id`, while it runs, goes to preparing with `step`.
    void set_step(std::uint64_t id, std::string_view step);
    // The job `id`, while it runs, goes to uploading with the request body's length.
    void set_uploading(std::uint64_t id, std::uint64_t total);
    // The job `id`, while it runs, ends done or failed.
    void finish(std::uint64_t id, const JobOutcome& outcome);

    enum class Cancelled { nothing, aborted, after_sending };
    // Cancels a running job: stops its thread, or, once the whole body has gone, lets it run on to
    // delete the link the site gives. The file name of the job, for the log.
    std::pair<Cancelled, std::string> cancel();

    std::optional<ShareJob> read() const;

    // Asks every job thread to stop and waits for them up to `limit`; false when one still runs.
    bool stop_within(std::chrono::milliseconds limit);

private:
    template <typename Change>
    void change_running(std::uint64_t id, Change change);

    mutable std::mutex lock_;
    std::optional<ShareJob> job_;
    std::uint64_t counter_ = 0;
    NamedThread thread_;
    // Threads of earlier jobs that may still be ending (a cancelled job deleting its link).
    ThreadSet ending_;
};

}  // namespace tickreel::share
