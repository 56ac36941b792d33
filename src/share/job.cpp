/*
 * Carries one clip from the start request to a share link. start_share checks the request and has
 * the slot launch a thread; that thread runs run_share_task, whose stages run in a fixed order,
 * each giving its value or a sentence that ends the job. Stages report progress to the slot under
 * the job's number. A cancel arrives as a stop request, or, once the whole body has gone, as a
 * flag in the shared counters that run_share_task reads after the upload.
 */
#include "share/job.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "platform/random.h"
#include "replaydata/clip_data.h"
#include "replaydata/share_jobs.h"
#include "replaydata/share_tick_edges.h"
#include "share/checks.h"
#include "share/copy.h"
#include "share/install_id.h"
#include "share/service.h"
#include "share/upload.h"
#include "state/folders/folder_cell.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::share {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDataWaitMs = 60'000;
constexpr std::string_view kCancelled = "Cancelled";

using Sentence = std::unexpected<std::string>;

// One job's working values, passed from stage to stage.
struct Run {
    // These references are borrowed from the caller of run_share_job, so a Run must not outlive
    // that call.
    ShareState& share_state;
    const ShareParts& parts;
    const JobRequest& request;
    const JobSlot::Started& started;
    const std::stop_token& stop;
    std::string file_name;
    // The stop token's state as a plain flag, for check_with_service, which takes a pointer to
    // one; the callback in run_share_job sets it.
    std::atomic<bool> stopped{false};

    ShareState& share() const { return share_state; }
    void set_step(std::string_view step) const { share().jobs().set_step(started.id, step); }
    fs::path tmp_folder() const { return parts.state->tmp_dir; }
};

// The copy made for sharing is deleted whichever way the job ends.
struct CopyFile {
    // Empty until prepare_sound chooses a name, so a job that uploads the clip itself deletes
    // nothing.
    fs::path path;
    const std::stop_token& stop;
    ~CopyFile() {
        if (!path.empty()) delete_copy_later(path, stop);
    }
};

// Only a known length over the limit ends the job here; a clip whose duration can't be read goes
// on.
std::expected<void, std::string> check_length(const Run& run, double max_secs) {
    const auto secs = read_file_duration(run.request.path);
    if (secs && *secs > max_secs) return Sentence(word_too_long(*secs, max_secs));
    return {};
}

// Returns before setting the step when nothing is pending, so the viewer sees "data" only during a
// real wait.
std::expected<void, std::string> wait_for_replay_data(const Run& run) {
    const auto& path = run.request.path;
    auto& pending = run.share().replay_data_pending();
    if (!pending.is_pending(path)) return {};
    run.set_step("data");
    state::write_log_line(fmt::format("Sharing {} waits for its replay data, which is being written", run.file_name));
    // A point on the steady clock, not a length of time: a wait begun at 5,000 ms gives up at
    // 65,000 ms.
    const auto deadline = run.share().clock().steady_ms() + kDataWaitMs;
    if (pending.wait(path, deadline, run.stop)) return {};
    // A failed wait can mean a cancel as well as the deadline, so the token is looked at before
    // the timeout is logged.
    if (run.stop.stop_requested()) return Sentence(std::string(kCancelled));
    state::write_log_line(
        fmt::format("{}'s replay data still wasn't written after {} s: not shared", run.file_name, kDataWaitMs / 1000));
    return Sentence("Its replay data is still being written. Try Share again in a moment.");
}

// Best effort: a failure is logged and the share goes on without the edges. It returns nothing, so
// the caller has to look at the stop token itself.
void add_tick_edges(const Run& run) {
    const auto& writer = run.parts.replay_data;
    if (!writer || !replaydata::clip_data_lacks_tick_edges(run.parts.state->data_dir, run.request.path)) return;
    run.set_step("ticks");
    const auto began = run.share().clock().steady_ms();
    const auto added = replaydata::build_share_tick_edges(*writer, run.request.path, run.stop);
    if (run.stop.stop_requested()) return;
    if (!added) {
        state::write_log_line(fmt::format("No tick edges for {} (its share page steps by Rivira Voveze's ticks): {}",
                                          run.file_name, added.error().message));
        return;
    }
    // A successful result can still be empty, and then there are no counts to log.
    if (!*added) return;
    const auto ms = run.share().clock().since(began).count();
    state::write_log_line(fmt::format(
        "Added {} tick edges ({} stretches with the Report Button's counter) to the replay data of {} in {} ms",
        (*added)->edges, (*added)->spans, run.file_name, ms));
}

// The file to upload and its size: the clip itself, or the copy holding only the agreed sound.
std::expected<std::pair<fs::path, std::uint64_t>, std::string> prepare_sound(const Run& run, std::uint64_t max_bytes,
                                                                             CopyFile& copy) {
    const auto kind = check_sound_kind(run.parts.sound, run.request.path);
    if (!kind) return Sentence(kind.error());
    const auto handling = choose_handling(*kind, run.request.all_sound, run.request.voices);
    // No copy is made here, so copy.path stays empty and the size is the one measured when the
    // request was accepted.
    if (handling.kind == SoundHandling::Kind::as_is) return std::pair{run.request.path, run.request.size};
    run.set_step("sound");
    const auto ffmpeg = run.parts.sound.ffmpeg_path();
    if (!ffmpeg) return Sentence(std::string(kFfmpegNotReady));
    const auto& recordings = run.parts.state->recordings_dir;
    // The copy's size isn't known before it is made, so room is asked for by the clip's own size.
    if (auto room = folders::check_space(recordings, "copy to share", run.request.size, run.tmp_folder()); !room) {
        return Sentence(room.error().message);
    }
    // The path is recorded before the copy is begun, so one that fails or is stopped halfway is
    // deleted too. The random part keeps the names of different jobs apart.
    copy.path = run.tmp_folder() / ("share-" + platform::random_hex(8) + ".mp4");
    if (auto failed = make_copy({*ffmpeg, run.tmp_folder()}, handling, run.request.path, copy.path, run.stop)) {
        return Sentence(*failed);
    }
    std::error_code ec;
    const auto size = fs::file_size(copy.path, ec);
    if (ec) return Sentence(fmt::format("Couldn't read the copy to share: {}", ec.message()));
    // The size check in start_share was made on the clip; the copy is another file and needs its
    // own.
    if (size > max_bytes) return Sentence(word_too_big(size, max_bytes));
    return std::pair{copy.path, size};
}

// The stages that can refuse the clip by the service's limits or its length come before the wait,
// the copy and the upload, so a refused clip costs none of that work.
JobOutcome run_stages(Run& run) {
    const auto& request = run.request;
    const auto install_id = get_or_make_install_id(*run.parts.state);
    const auto checked = check_with_service(run.share(), request.site, install_id, request.size, &run.stopped);
    if (!checked) return Sentence(checked.error());
    if (auto long_clip = check_length(run, checked->limits.max_secs); !long_clip) return Sentence(long_clip.error());
    if (auto waited = wait_for_replay_data(run); !waited) return Sentence(waited.error());
    if (checked->stated_duration) add_tick_edges(run);
    if (run.stop.stop_requested()) return Sentence(std::string(kCancelled));
    // Read after the wait and the tick edges, so that the upload carries the replay data as those
    // two steps left it.
    auto replay_data = run.parts.replay_data ? replaydata::read_stored_gzip_job(run.parts.state->data_dir, request.path)
                                             : std::nullopt;
    // Declared in this function so that it outlives upload_share: the copy must stay on disk until
    // the upload has returned.
    CopyFile copy{{}, run.stop};
    const auto upload = prepare_sound(run, checked->limits.max_bytes, copy);
    if (!upload) return Sentence(upload.error());
    const auto ffmpeg = run.parts.sound.ffmpeg_path();
    // Taken from the file that will be uploaded. Without ffmpeg the share goes on with no
    // thumbnail.
    auto thumbnail = ffmpeg ? grab_thumbnail(*ffmpeg, upload->first, run.tmp_folder(), run.stop) : std::nullopt;
    if (run.stop.stop_requested()) return Sentence(std::string(kCancelled));
    UploadJob job{request.site,  install_id,           upload->first,          upload->second,
                  run.file_name, std::move(thumbnail), std::move(replay_data), checked->limits.max_bytes,
                  run.started.id};
    return upload_share(run.share(), job, *run.started.counters, run.stop);
}

// Deletes the link of a share cancelled after its last byte; the outcome the job ends with.
JobOutcome delete_cancelled_link(ShareState& share, const Link& link) {
    if (auto failed = delete_link(link)) {
        state::write_log_line(
            fmt::format("Couldn't delete the cancelled share's link {} ({}); it's under Share links in the settings",
                        link.id, *failed));
        return Sentence(*failed);
    }
    share.links().remove_link(link.id);
    state::write_log_line(fmt::format("Deleted the share link {} again: its share was cancelled", link.id));
    return Sentence(std::string(kCancelled));
}

}  // namespace

JobOutcome run_share_job(ShareState& share, const ShareParts& parts, const JobRequest& request,
                         const JobSlot::Started& started, const std::stop_token& stop) {
    Run run{share, parts, request, started, stop, file_name_of(request.path)};
    // A stop requested before this line still sets the flag, because the callback then runs in its
    // own constructor. Being declared after run, it is destroyed first, and its destructor waits
    // for a call in progress, so the flag isn't written once run is gone.
    std::stop_callback on_stop(stop, [&run] { run.stopped = true; });
    return run_stages(run);
}

void run_share_task(ShareState& share, const ShareParts& parts, const JobRequest& request,
                    const JobSlot::Started& started, const std::stop_token& stop) {
    auto outcome = run_share_job(share, parts, request, started, stop);
    if (outcome && started.counters->cancel_after_sending) outcome = delete_cancelled_link(share, *outcome);
    // A cancelled job no longer counts as running, so this call leaves its record as cancel() set
    // it, whatever the outcome says.
    share.jobs().finish(started.id, outcome);
}

nlohmann::json write_share_status(ShareState& share, const state::AppState& state) {
    const bool available = get_site_base().has_value();
    const bool enabled = state::read_settings(state).share_enabled;
    const auto job = share.jobs().read();
    const auto limits = share.get_share_limits();
    // JSON has no infinity, so a length limit that isn't finite goes out as null, as does the job
    // when there has been none.
    return {{"available", available},
            {"enabled", enabled},
            {"job", job ? job->to_value() : nlohmann::json()},
            {"maxBytes", limits.max_bytes},
            {"maxSecs", std::isfinite(limits.max_secs) ? nlohmann::json(limits.max_secs) : nlohmann::json()}};
}

std::expected<std::uint64_t, Refusal> start_share(const ShareParts& parts, const StartRequest& request) {
    const auto voices = voice_mask(request.voices);
    auto& share = *parts.share;
    // The file is checked first, but its refusal is held back until sharing and the site have been
    // checked, so those two answers take precedence.
    const auto checked = check_share_path(folders::read_folder(parts.state->clips_dir), request.path);
    // A file over the limits known may fit the service's newer ones: ask for them before measuring it.
    if (checked && checked->size > share.get_share_limits().max_bytes) ask_limits(share, *parts.state);
    if (!state::read_settings(*parts.state).share_enabled) {
        return std::unexpected(Refusal{403, "Sharing is turned off (Settings → Saved & clips → Share links)"});
    }
    const auto site = get_site_base();
    if (!site) return std::unexpected(Refusal{503, site.error()});
    if (!checked) return std::unexpected(Refusal{400, checked.error()});
    // Read again because ask_limits may have replaced the limits compared above.
    const auto max_bytes = share.get_share_limits().max_bytes;
    if (checked->size > max_bytes) return std::unexpected(Refusal{413, word_too_big(checked->size, max_bytes)});
    const auto file_name = file_name_of(checked->path);
    JobRequest job{*site, checked->path, checked->size, request.all_sound, voices};
    // The thread is handed the share state, not a share of its ownership: that state owns the thread and joins
    // it before it goes.
    ShareParts thread_parts = parts;
    thread_parts.share.reset();
    // The slot calls this function while holding its lock, so it must not call the slot itself.
    // The new thread may: its first report simply waits until start lets go of the lock.
    const auto id = share.jobs().start(file_name, checked->path, checked->size, [&](const JobSlot::Started& started) {
        state::write_log_line(fmt::format("Sharing {} ({:.1f} MB)", file_name, checked->size / 1048576.0));
        // The parts, the request and the counters are captured by copy, as this function's locals
        // are gone while the thread still runs.
        return NamedThread::start("share", [&share, thread_parts, job, started](std::stop_token stop) {
            run_share_task(share, thread_parts, job, started, stop);
        });
    });
    if (!id) return std::unexpected(Refusal{409, "Another clip is being shared; wait for it to finish"});
    return *id;
}

// Unknown names add no bit, and the last line drops the other sources that source_bit knows, so a
// request can't bring in more than the two voices: "discord" with a made-up name gives the Discord
// bit alone.
AudioSources voice_mask(const std::vector<std::string>& names) {
    AudioSources mask = 0;
    for (const auto& name : names) mask |= tracks::source_bit(name).value_or(0);
    return mask & (tracks::kDiscord | tracks::kMic);
}

}  // namespace tickreel::share
