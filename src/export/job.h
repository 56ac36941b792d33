// The one export job slot and what lives as long as the program beside it: the export ids, the
// NVENC state, the "export" thread and the mark of the footage it reads. Start-up makes one `Exports` and
// hands it to the export route, the status answer, the settings, the updater and quitting; the mark goes to
// what spares that footage (the buffer's upkeep, the saved library's limit, the imports, the deletions).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "base/named_thread.h"
#include "base/refusal.h"
#include "buffer/export_in_use.h"
#include "export/request.h"

namespace tickreel::export_ {

enum class JobState : std::uint8_t { running = 0, done = 1, failed = 2, cancelled = 3 };

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ExportJob {
    std::optional<std::filesystem::path> path;
    std::optional<std::string> error;
    std::uint64_t id = 0;
    double percent = 0;
    JobState state = JobState::running;
    ExportFormat format = ExportFormat::mp4;
    std::optional<std::int64_t> ended_at;  // steady ms
    CancelFlag cancel;
    bool finished = false;  // the export thread has ended
};

// How an export ended, as the worker reports it.
struct JobEnd {
    JobState state = JobState::done;
    std::optional<std::filesystem::path> path;  // done
    std::optional<std::string> error;           // failed
};

// The job an accepted request puts into the slot.
struct NewJob {
    std::filesystem::path source_folder;
    std::int64_t first_wall_start_ms = 0;
    ExportFormat format = ExportFormat::mp4;
    std::string start_line;  // logged once the job is accepted
};

class Exports {
public:
    explicit Exports(const Clock& clock) : clock_(clock) {}
    ~Exports();
    Exports(const Exports&) = delete;
    Exports& operator=(const Exports&) = delete;

    // The slot holds a job whose thread hasn't ended, a cancelled one included.
    bool is_export_running() const;
    // Marks a running job cancelled and sets its flag ("Export cancelled"); the runner stops FFmpeg.
    void cancel_export();
    // The running export's source folder and the start of its footage, marked while its thread runs.
    std::shared_ptr<const buffer::ExportInUse> in_use() const { return in_use_; }
    // A running job with this id goes back to 0 % (before its software-encoder retry).
    void reset_job_percent(std::uint64_t id);
    // A running job with this id takes `percent` when it is higher.
    void raise_percent(std::uint64_t id, double percent);
    // The worker's end of a job: sets finished; a job still running takes the end (and its log line). A
    // finished file of a job cancelled by now is deleted.
    void finish(std::uint64_t id, const JobEnd& end);

    // Under the slot's lock: refuses while a job runs, then asks `later_checks`; otherwise takes the next
    // id, fills the slot and calls `launch` with the id and the job's cancel flag. A launch that fails
    // empties the slot again (500 "Can't start the export: …"). A refusal changes nothing.
    using LaterChecks = std::function<std::optional<Refusal>()>;
    using Launch = std::function<Status(std::uint64_t id, const CancelFlag& cancel)>;
    std::expected<std::uint64_t, Refusal> start(const NewJob& job, const LaterChecks& later_checks,
                                                const Launch& launch);

    // The status answer's "export": null without a job; a job that ended more than 60 s ago is removed.
    nlohmann::json status_value();

    // The export thread of the job being started; the one before it has ended by then.
    void keep_thread(NamedThread thread);
    // Waits for the export thread to end (quitting, after a cancel).
    bool join_thread_within(std::chrono::milliseconds limit);

    // The NVENC state: whether FFmpeg lists it (asked once per run, concurrent first askers wait) and the
    // hardware attempts that failed since the last that worked.
    bool nvenc_listed(const std::function<bool()>& ask);
    std::atomic<std::uint32_t> nvenc_failures{0};

    const Clock& clock() const { return clock_; }

private:
    const Clock& clock_;
    mutable std::mutex lock_;
    std::optional<ExportJob> job_;
    std::shared_ptr<buffer::ExportInUse> in_use_ = std::make_shared<buffer::ExportInUse>();
    std::atomic<std::uint64_t> last_id_{0};
    std::once_flag nvenc_once_;
    bool nvenc_listed_ = false;
    std::mutex thread_lock_;
    NamedThread thread_;
};

}  // namespace tickreel::export_
