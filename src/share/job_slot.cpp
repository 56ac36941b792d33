/*
 * Keeps the record of the newest share job together with its thread, under one lock. start
 * replaces an ended job's record and launches the next one; the job's thread then reports through
 * change_running, which drops a report if the slot holds another number or the job has ended. A
 * cancelled state is therefore final, however long the thread runs on. Readers get a copy of the
 * record that shares its counters with the live job.
 */
#include "share/job_slot.h"

#include <fmt/format.h>

#include "state/core/log.h"

namespace tickreel::share {

std::string_view job_state_name(JobState state) {
    switch (state) {
        case JobState::checking:
            return "checking";
        case JobState::preparing:
            return "preparing";
        case JobState::uploading:
            return "uploading";
        case JobState::done:
            return "done";
        case JobState::failed:
            return "failed";
        case JobState::cancelled:
            return "cancelled";
    }
    return "failed";
}

// Absent values go out as null. The cap keeps progress within the whole: 1,200 bytes counted
// against a total of 1,000 are shown as 1,000.
nlohmann::json ShareJob::to_value() const {
    const auto optional_text = [](const auto& v) { return v ? nlohmann::json(std::string(*v)) : nlohmann::json(); };
    return {{"error", optional_text(error)},
            {"file", file},
            {"id", id},
            {"link", link ? link->to_value() : nlohmann::json()},
            {"path", path.string()},
            {"sent", std::min(counters->sent.load(), total)},
            {"state", std::string(job_state_name(state))},
            {"step", optional_text(step)},
            {"total", total}};
}

// Job threads report to this slot, so they are told to stop and given up to five seconds before
// its members go.
JobSlot::~JobSlot() { stop_within(std::chrono::seconds(5)); }

std::optional<std::uint64_t> JobSlot::start(std::string file, std::filesystem::path path, std::uint64_t size,
                                            const Launch& launch) {
    std::unique_lock hold(lock_);
    if (job_ && job_->running()) return std::nullopt;
    ShareJob job;
    job.id = ++counter_;
    job.file = std::move(file);
    job.path = std::move(path);
    job.total = size;
    job_ = job;
    // Frees thread_ for the new job without waiting for the old thread, which can outlast its
    // job's running state.
    if (thread_.joinable()) ending_.adopt(std::move(thread_));
    // The copy in job_ points to the same counters, so what the thread counts is what the record
    // shows.
    auto thread = launch({job.id, job.counters});
    if (thread) {
        thread_ = std::move(*thread);
    } else {
        job_->state = JobState::failed;
        job_->error = fmt::format("Can't start the share: {}", error_text(thread.error()));
    }
    // Given even when the thread couldn't start: the caller finds that failure in the record.
    return job.id;
}

template <typename Change>
void JobSlot::change_running(std::uint64_t id, Change change) {
    std::lock_guard hold(lock_);
    if (job_ && job_->id == id && job_->running()) change(*job_);
}

void JobSlot::set_step(std::uint64_t id, std::string_view step) {
    change_running(id, [step](ShareJob& job) {
        job.state = JobState::preparing;
        job.step = step;
    });
}

void JobSlot::set_uploading(std::uint64_t id, std::uint64_t total) {
    change_running(id, [total](ShareJob& job) {
        job.state = JobState::uploading;
        job.step.reset();
        job.total = total;
    });
}

void JobSlot::finish(std::uint64_t id, const JobOutcome& outcome) {
    change_running(id, [&](ShareJob& job) {
        if (outcome) {
            job.state = JobState::done;
            job.link = copy_share_row(*outcome);
            // Makes a finished job read as fully sent, even if the count stopped short.
            job.counters->sent = job.total;
            state::write_log_line(fmt::format("Shared {} as {}", job.file, outcome->url));
        } else {
            job.state = JobState::failed;
            job.error = outcome.error();
            state::write_log_line(fmt::format("Couldn't share {}: {}", job.file, outcome.error()));
        }
    });
}

std::pair<JobSlot::Cancelled, std::string> JobSlot::cancel() {
    std::lock_guard hold(lock_);
    if (!job_ || !job_->running()) return {Cancelled::nothing, {}};
    auto& job = *job_;
    // Once the body has gone the site may already have made the link, so the thread must live to
    // receive and delete it. With a total of 1,000, 1,000 sent lets it run on and 999 stops it.
    // The state is tested too, because total is the clip's size until set_uploading gives the
    // body's length.
    const bool all_sent = job.state == JobState::uploading && job.counters->sent.load() >= job.total;
    job.state = JobState::cancelled;
    if (all_sent) {
        job.counters->cancel_after_sending = true;
        state::write_log_line(fmt::format(
            "Share of {} cancelled after the whole file had gone: its link is deleted once the site answers",
            job.file));
        return {Cancelled::after_sending, job.file};
    }
    thread_.request_stop();
    state::write_log_line(fmt::format("Share of {} cancelled", job.file));
    return {Cancelled::aborted, job.file};
}

std::optional<ShareJob> JobSlot::read() const {
    std::lock_guard hold(lock_);
    return job_;
}

bool JobSlot::stop_within(std::chrono::milliseconds limit) {
    {
        std::lock_guard hold(lock_);
        if (thread_.joinable()) ending_.adopt(std::move(thread_));
    }
    // Waits with the lock released, since a job on its way out needs it to report its end. The
    // current thread has joined the earlier ones, so a single limit covers them all.
    return ending_.stop_within(limit);
}

}  // namespace tickreel::share
