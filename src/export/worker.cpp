/*
 * Carries one export from the FFmpeg body to a closed job, on its own thread. The body leaves an
 * output file, which is named from the footage's time and moved into the clips folder under the
 * first free name, through a staging copy when a direct move fails. Then come the work files'
 * removal, the replay data, the job's end and, last, the release of the pending mark that sharing
 * waits on. The cancel flag is read again between these steps, as a cancel can arrive after FFmpeg
 * is done.
 */
#include "export/worker.h"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/named_thread.h"
#include "base/text.h"
#include "base/time.h"
#include "export/body.h"
#include "platform/new_files.h"
#include "replaydata/clip_job.h"
#include "state/folders/folder_cell.h"

namespace tickreel::export_ {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kMostNames = 10'000;
// Ten tries with 100 ms after each make up the second a busy file is given.
constexpr int kBusyTries = 10;
constexpr std::string_view kStagingFolder = "tickreel-exporting";

// The first try has no number: "name.mp4", then "name (2).mp4", "name (3).mp4".
std::string candidate_name(std::string_view name, int n, std::string_view extension) {
    return n == 1 ? fmt::format("{}.{}", name, extension) : fmt::format("{} ({}).{}", name, n, extension);
}

// `symlink_status` doesn't follow links, so a link whose target is gone still counts as taken. A
// path that can't be looked at counts as free, and the move then reports the real error.
bool taken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Another program holding the new file open (EBUSY, ETXTBSY) lets go within about a second.
int move_once(const fs::path& from, const fs::path& to) {
    int error = 0;
    for (int attempt = 1; attempt <= kBusyTries; ++attempt) {
        error = platform::move_without_replacing(from, to);
        // Success (0) and errors that waiting can't cure go back at once; a file still busy after
        // the last try gives back that busy error.
        if (error != EBUSY && error != ETXTBSY) return error;
        pause_for(100ms);
    }
    return error;
}

struct Placed {
    int error = 0;  // 0, or the errno that isn't a taken name
    fs::path path;  // the name taken, or the last one tried
};

// The first free name `from` moves to; EEXIST tries the next one.
Placed place(const fs::path& from, const fs::path& folder, std::string_view name, std::string_view extension) {
    Placed placed;
    for (int n = 1; n <= kMostNames; ++n) {
        placed.path = folder / candidate_name(name, n, extension);
        if (taken(placed.path)) continue;
        placed.error = move_once(from, placed.path);
        // EEXIST here means a file took the name after the `taken` check, so the next number is
        // tried. The move itself, not the check, is what guards an existing file.
        if (placed.error != EEXIST) return placed;
    }
    // If `taken` skipped all the names, no move was tried and the error is still 0, which callers
    // would read as success.
    placed.error = EEXIST;
    return placed;
}

// Compares device and inode, so two spellings of one path match. False when either file is
// missing, the usual case for a staging path not yet written.
bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

Result<fs::path> cant_save(const fs::path& path, std::string_view why) {
    return fail(fmt::format("Can't save {}: {}", path.string(), why));
}

// The copy onto the clips folder's drive, then the move without replacing.
Result<fs::path> move_through_staging(const fs::path& output, const fs::path& folder, std::string_view name,
                                      std::string_view extension, const fs::path& first_try, int first_error) {
    const fs::path staging_folder = folder / kStagingFolder;
    const fs::path staging = staging_folder / output.filename();
    // The output is already the staging file, so a copy would write it onto itself and the
    // clean-up would delete it. A copy can't help here, and the first move's error is reported.
    if (same_file(output, staging)) return cant_save(first_try, os_error_text(first_error));
    std::error_code ec;
    fs::create_directories(staging_folder, ec);
    if (ec) return cant_save(first_try, os_error_text(ec.value()));
    if (auto copied = fsutil::copy_file_synced(output, staging); !copied) {
        // A copy that failed halfway must not stay behind in the clips folder.
        fs::remove(staging, ec);
        return cant_save(first_try, error_text(copied.error()));
    }
    const Placed placed = place(staging, folder, name, extension);
    std::error_code ignored;
    // After a successful move there is nothing left at this path; after a failed one this deletes
    // the copy. The folder goes only if it is empty.
    fs::remove(staging, ignored);
    fs::remove(staging_folder, ignored);
    if (placed.error != 0) return cant_save(placed.path, os_error_text(placed.error));
    return placed.path;
}

// Footage from a library entry is named by that entry's creation time, other footage by the wall
// time at the plan's start. The plan must have at least one segment.
std::int64_t name_time_ms(const ExportParts& parts, const ExportPlan& plan) {
    if (parts.library) {
        if (auto entry = kept::audio_streams_of_entry(*parts.library, plan.segments.front().path)) {
            return entry->created_ms;
        }
    }
    return footage_secs_to_ms(plan.segments, plan.start, 0);
}

// The finished output named and moved into the clips folder as it is now.
Result<fs::path> deliver(const ExportParts& parts, const ExportPlan& plan, const fs::path& output,
                         std::optional<fs::path>& marked) {
    const std::string name =
        export_file_name(time::local_file_time(name_time_ms(parts, plan)).value_or(""), plan.label, plan.format);
    // Read again, not taken from the plan, because the clips folder may have been changed while
    // FFmpeg ran.
    const fs::path folder = folders::read_folder(parts.state->clips_dir);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("Can't create {}: {}", folder.string(), os_error_text(ec.value())));
    const std::string_view extension = format_extension(plan.format);
    // Sharing waits for the replay data of an MP4 from the moment it has a name.
    const fs::path expected = folder / candidate_name(name, 1, extension);
    if (encodes_h264(plan.format) && parts.share) {
        parts.share->replay_data_pending().mark(expected);
        marked = expected;
    }
    auto moved = move_into_clips(output, folder, name, extension);
    // The mark was set on the unnumbered name. If the clip landed on "name (2).mp4", the mark
    // moves there; if the move failed, it is cleared and `marked` emptied, so the worker has
    // nothing left to release.
    if (marked && (!moved || *moved != *marked)) {
        parts.share->replay_data_pending().clear(*marked);
        marked.reset();
        if (moved) {
            parts.share->replay_data_pending().mark(*moved);
            marked = *moved;
        }
    }
    return moved;
}

// Both failed kinds end as a failed job with FFmpeg's text; a cancelled one carries no text.
JobEnd end_of_body(const FfmpegOutcome& outcome) {
    if (outcome.kind == FfmpegOutcome::Kind::cancelled) return {JobState::cancelled, std::nullopt, std::nullopt};
    return {JobState::failed, std::nullopt, outcome.text};
}

void remove_work_files(const ExportPlan& plan, const std::vector<fs::path>& temp_files) {
    std::error_code ignored;
    for (const auto& file : temp_files) fs::remove(file, ignored);
    fs::remove(plan.working_folder, ignored);  // only when empty
}

void write_replay_data(const ExportParts& parts, const ExportPlan& plan, const fs::path& path) {
    if (!parts.replay_data) return;
    replaydata::ClipToWrite clip;
    clip.clip = path;
    for (const auto& s : plan.segments) clip.segments.push_back({s.path, s.wall_start_ms, s.duration});
    clip.range = {true, plan.offset, plan.duration};
    clip.title = plan.label;
    clip.leave_out_drawings = plan.overlay.drawings;
    replaydata::write_clip_replay_data(*parts.replay_data, clip);
}

}  // namespace

std::string export_file_name(std::string_view time_text, std::string_view label, ExportFormat format) {
    std::string name(text::trim(fmt::format("Tickreel {} {}", time_text, label)));
    // Added after the trim, so an empty time and label give "Tickreel (small)".
    if (format == ExportFormat::small) name += " (small)";
    return name;
}

Result<fs::path> move_into_clips(const fs::path& output, const fs::path& folder, std::string_view name,
                                 std::string_view extension) {
    const Placed placed = place(output, folder, name, extension);
    if (placed.error == 0) return placed.path;
    // All numbered names are used up, and a staging copy would meet the same names. Other errors,
    // not just a move across drives, get the staging attempt.
    if (placed.error == EEXIST) return cant_save(placed.path, os_error_text(EEXIST));
    return move_through_staging(output, folder, name, extension, placed.path, placed.error);
}

void run_export_worker(const ExportParts& parts, const fs::path& ffmpeg, const ExportPlan& plan,
                       const std::atomic<bool>& cancel) {
    std::vector<fs::path> temp_files;
    auto body = run_export(parts, ffmpeg, plan, cancel, temp_files);
    JobEnd end;
    std::optional<fs::path> marked;
    if (!body) {
        end = end_of_body(body.error());
    } else if (cancel.load()) {
        end.state = JobState::cancelled;
    } else if (auto moved = deliver(parts, plan, *body, marked); !moved) {
        end = {JobState::failed, std::nullopt, moved.error().message};
    } else {
        // Only the path is set, so this branch relies on a fresh `JobEnd` already standing at
        // done.
        end.path = *moved;
    }
    remove_work_files(plan, temp_files);
    // Written before the job is closed, so a job reported as done already had its replay data
    // attempted.
    if (end.state == JobState::done && encodes_h264(plan.format) && !cancel.load())
        write_replay_data(parts, plan, *end.path);
    if (parts.exports) {
        // With no `Exports` to close the job, the branch below removes a clip that was delivered
        // before a late cancel.
        parts.exports->finish(plan.id, end);
    } else if (end.state == JobState::done && cancel.load()) {
        std::error_code ignored;
        fs::remove(*end.path, ignored);
    }
    // Released last and whatever the job's end, or sharing would go on waiting for this clip.
    if (marked) parts.share->replay_data_pending().clear(*marked);
}

}  // namespace tickreel::export_
