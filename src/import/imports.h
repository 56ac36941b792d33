// The import slot: the one import job of the program, its question, progress and cancel signal, behind one
// lock, and the tasks that work for it. Start-up makes one `Imports` and hands it to the routes, the
// status answer, the shell's link hand-off and the quit path.
#pragma once

#include <atomic>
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

#include "base/clock.h"
#include "base/thread_set.h"
#include "buffer/buffer.h"
#include "buffer/export_in_use.h"
#include "capture/ffmpeg_setup.h"
#include "import/job.h"
#include "import/lookup.h"
#include "import/transfer.h"
#include "kept/kept_library.h"
#include "state/app_state.h"
#include "state/footage_gate.h"

namespace tickreel::import {

// What the import uses of the rest of the program. `exporting` names the folder an export reads now
// (a saved replay there is never planned for deletion; null: no export); `ffmpeg` says where FFmpeg is, none until it
// is set up.
struct ImportParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<const state::FootageGate> gate;
    std::shared_ptr<kept::LibraryCell> library;
    std::shared_ptr<buffer::IndexCell> buffer_index;
    ClockRef clock;
    std::shared_ptr<const buffer::ExportInUse> exporting;
    std::shared_ptr<const state::FfmpegCell> ffmpeg;
    // Run as a download starts, before its own checks: the test program's way to raise a hold there.
    std::function<void()> before_download;
};

// The share site origin built into the program, or the sentence that this build has none.
std::expected<std::string, std::string> site_base();

class Imports {
public:
    explicit Imports(ImportParts parts);
    // Cancels the job and waits for its tasks.
    ~Imports();
    Imports(const Imports&) = delete;
    Imports& operator=(const Imports&) = delete;

    // A new job looking up the share, or the running one when the same share came again; 409 while
    // another share is imported, 503 without a share site.
    std::expected<ImportJob, Refusal> start_import(std::string_view share_id);
    // A link the desktop gave the program: true when an import now runs for it, or another import refused it.
    bool open_deep_link(std::string_view link);
    // Cancels a job that isn't finished; the record stays until it is dismissed or replaced.
    void cancel_import();
    // A copy of the job with `received` as it is now; none when the slot is empty.
    std::optional<ImportJob> snapshot_job() const;
    // Empties the slot of a job of that share that is checking or asking.
    void decline(std::string_view share_id);
    // Empties the slot of a finished job.
    void dismiss();
    // The player's yes: checks, then the download of the asking job of that share.
    std::expected<ImportJob, Refusal> accept(std::string_view share_id);

    // Downloads and saves running now (above 0: moving the recordings refuses, an update and quitting wait).
    std::uint32_t imports_running() const;
    const ImportParts& parts() const { return parts_; }

private:
    struct Slot {
        ImportJob record;
        std::optional<ImportQuestion> question;
        std::shared_ptr<std::atomic<std::uint64_t>> progress;
        std::shared_ptr<CancelSignal> cancel;
    };

    // What accepting hands the download.
    struct DownloadArgs {
        std::optional<std::uint64_t> bytes;
        std::string share_id, site_base, clean_copy;
        std::uint64_t max_bytes = 0;
        std::filesystem::path ffmpeg;
        std::shared_ptr<std::atomic<std::uint64_t>> progress;
        std::shared_ptr<CancelSignal> cancel;
        std::uint64_t job = 0;
    };

    void look_up(std::string share_id, std::string site_base, std::uint64_t job, std::shared_ptr<CancelSignal> cancel);
    std::optional<MakesRoom> plan_room(std::uint64_t video_bytes) const;
    // Runs `work` on the slot's job when it is still job number `job`.
    void with_job(std::uint64_t job, const std::function<void(Slot&)>& work);
    void start_task(std::string name, std::function<void()> body);

    std::optional<Refusal> accept_checks(std::optional<std::uint64_t> bytes, std::uint64_t max_bytes,
                                         std::filesystem::path& ffmpeg) const;
    void run_cancellable(DownloadArgs args);
    std::expected<std::string, std::string> download_and_save(const DownloadArgs& args);
    std::optional<std::string> download_video(const DownloadArgs& args, const std::filesystem::path& folder);
    // Sets the step (and "preparing") of job number `job` while it isn't finished.
    void set_step(std::uint64_t job, ImportStep step);

    ImportParts parts_;
    mutable std::mutex mutex_;
    std::optional<Slot> slot_;
    std::atomic<std::uint64_t> last_job_{0};
    ThreadSet tasks_;
};

}  // namespace tickreel::import
