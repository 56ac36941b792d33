/*
 * Keeps the single slot for an export job and moves the job through it. start() fills the slot and
 * launches the work, which reports back by job id through raise_percent() and finish(), while
 * status_value() turns the slot into JSON. A job ends in two steps: its state leaves running on a
 * cancel or in finish(), but only finish() sets finished, and only that lets start() accept
 * another job. lock_ guards the job and thread_lock_ the thread; no method here takes both itself.
 */
#include "export/job.h"

#include <filesystem>

#include <fmt/format.h>

#include "state/core/log.h"

namespace tickreel::export_ {

namespace {

constexpr std::int64_t kShownAfterEndMs = 60'000;

std::string_view state_text(JobState state) {
    switch (state) {
        case JobState::running:
            return "running";
        case JobState::done:
            return "done";
        case JobState::failed:
            return "failed";
        case JobState::cancelled:
            break;
    }
    return "cancelled";
}

nlohmann::json job_value(const ExportJob& job) {
    nlohmann::json out = {{"format", std::string(format_text(job.format))},
                          {"id", job.id},
                          {"percent", job.percent},
                          {"state", std::string(state_text(job.state))}};
    if (job.error) out["error"] = *job.error;
    if (job.path) out["path"] = job.path->string();
    return out;
}

// A cancelled end logs nothing here, as cancel_export() has already written its line.
void log_end(const JobEnd& end) {
    if (end.state == JobState::done && end.path) state::write_log_line(fmt::format("Exported {}", end.path->string()));
    if (end.state == JobState::failed) state::write_log_line(fmt::format("Export failed: {}", end.error.value_or("")));
}

}  // namespace

// Takes thread_lock_ and not lock_, which an export thread still ending needs for finish().
Exports::~Exports() {
    std::lock_guard hold(thread_lock_);
    thread_ = NamedThread();
}

bool Exports::is_export_running() const {
    std::lock_guard hold(lock_);
    return job_ && !job_->finished;
}

// The slot stays taken after this, until the worker calls finish().
void Exports::cancel_export() {
    std::lock_guard hold(lock_);
    if (!job_ || job_->state != JobState::running) return;
    job_->cancel->store(true);
    job_->state = JobState::cancelled;
    job_->ended_at = clock_.steady_ms();
    state::write_log_line("Export cancelled");
}

void Exports::reset_job_percent(std::uint64_t id) {
    // The id check keeps a late report of an earlier job from changing the present one.
    std::lock_guard hold(lock_);
    if (job_ && job_->id == id && job_->state == JobState::running) job_->percent = 0;
}

void Exports::raise_percent(std::uint64_t id, double percent) {
    std::lock_guard hold(lock_);
    if (job_ && job_->id == id && job_->state == JobState::running) job_->percent = std::max(job_->percent, percent);
}

void Exports::finish(std::uint64_t id, const JobEnd& end) {
    std::lock_guard hold(lock_);
    if (!job_ || job_->id != id) return;
    // Read under the lock a cancel takes, so that a cancel answered "cancelled" never leaves the file.
    if (end.state == JobState::done && end.path && job_->cancel->load()) {
        std::error_code ignored;
        std::filesystem::remove(*end.path, ignored);
    }
    job_->finished = true;
    in_use_->clear();
    // A cancelled job keeps its state and the end time set by the cancel; only the thread's end
    // was still to be noted.
    if (job_->state != JobState::running) return;
    log_end(end);
    job_->state = end.state;
    if (end.state == JobState::done) {
        job_->percent = 100;
        job_->path = end.path;
    }
    if (end.state == JobState::failed) job_->error = end.error;
    job_->ended_at = clock_.steady_ms();
}

// Both callbacks run with lock_ held, so they must not call a method that takes it, such as
// is_export_running(); that would deadlock. keep_thread() takes the other mutex and can be called
// from launch.
std::expected<std::uint64_t, Refusal> Exports::start(const NewJob& job, const LaterChecks& later_checks,
                                                     const Launch& launch) {
    std::lock_guard hold(lock_);
    if (job_ && !job_->finished) return std::unexpected(Refusal{409, "An export is already running"});
    if (later_checks) {
        if (auto refusal = later_checks()) return std::unexpected(*refusal);
    }
    const std::uint64_t id = last_id_.fetch_add(1) + 1;
    state::write_log_line(job.start_line);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    job_ = ExportJob{.id = id, .format = job.format, .cancel = cancel};
    if (auto launched = launch(id, cancel); !launched) {
        job_.reset();
        return std::unexpected(Refusal{500, fmt::format("Can't start the export: {}", error_text(launched.error()))});
    }
    // Under the slot's lock, which the job's end takes too: marked before its thread can finish.
    in_use_->mark({job.source_folder, job.first_wall_start_ms});
    return id;
}

nlohmann::json Exports::status_value() {
    std::lock_guard hold(lock_);
    if (!job_) return nullptr;
    // The time counts from the cancel or the end, but a cancelled job stays until its thread has
    // finished too. At exactly 60,000 ms it is still shown.
    if (job_->finished && job_->ended_at && clock_.steady_ms() - *job_->ended_at > kShownAfterEndMs) {
        job_.reset();
        return nullptr;
    }
    return job_value(*job_);
}

void Exports::keep_thread(NamedThread thread) {
    std::lock_guard hold(thread_lock_);
    thread_ = std::move(thread);
}

bool Exports::join_thread_within(std::chrono::milliseconds limit) {
    std::lock_guard hold(thread_lock_);
    if (!thread_.joinable()) return true;
    return thread_.join_within(limit);
}

bool Exports::nvenc_listed(const std::function<bool()>& ask) {
    // If ask throws, the flag stays unset and the next caller asks again.
    std::call_once(nvenc_once_, [&] { nvenc_listed_ = ask(); });
    return nvenc_listed_;
}

}  // namespace tickreel::export_
