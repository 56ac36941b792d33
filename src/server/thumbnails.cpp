/*
 * Answers a request for a segment's picture from the JPEG beside the segment, or has FFmpeg make
 * it on the job pool while the request waits. The route handler checks both names and builds the
 * segment's path, then `serve_thumbnail` looks for the picture and submits a job if there is none.
 * That job claims the picture first and takes a permit second, so one waiting for the same picture
 * holds no permit meanwhile. FFmpeg writes under a temporary name that is renamed on success,
 * which lets the picture's mere existence mean it is complete. A bad name, held footage or a
 * failed making ends in an empty 404.
 */
#include "server/thumbnails.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "base/fsutil.h"
#include "buffer/segment_inputs.h"
#include "buffer/segment_names.h"
#include "kept/kept_names.h"
#include "platform/spawn.h"
#include "kept/kept_folders.h"
#include "server/answer.h"
#include "server/asker.h"
#include "state/footage_gate.h"

namespace tickreel::server {

namespace {

namespace fs = std::filesystem;

// One making per picture at a time, so its single temporary name is never written by two FFmpegs.
class PicturesInMaking {
public:
    // The test and the insert happen under one lock, so two jobs can't both find the picture free.
    // Each claim needs its release, or later claims of the same path wait for good.
    void claim(const fs::path& picture) {
        std::unique_lock hold(mutex_);
        done_.wait(hold, [&] { return !making_.contains(picture); });
        making_.insert(picture);
    }
    void release(const fs::path& picture) {
        {
            std::lock_guard hold(mutex_);
            making_.erase(picture);
        }
        // Waiters for different pictures share this condition. Waking just one could pick a job
        // whose picture is still being made and leave the right one asleep.
        done_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::set<fs::path> making_;
};

struct ThumbnailParts {
    std::shared_ptr<state::AppState> state;  // the footage folders, and the permits the pictures wait for
    std::shared_ptr<const state::FfmpegCell> ffmpeg;
    std::shared_ptr<JobPool> jobs;
    std::shared_ptr<PicturesInMaking> making;
    std::shared_ptr<const state::FootageGate> gate;
};

// With the error code passed in, a missing or unreachable path gives false instead of throwing.
bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// True only for the moment of the call, so it is asked before the job is submitted and again once
// the permit is held.
bool footage_readable(const state::FootageGate& gate, const fs::path& segment) {
    return !gate.first({state::Hold::deleting, state::Hold::moving}) && is_file(segment);
}

// `-y` overwrites a temporary file left by an earlier run, and `-update 1` writes one image to a
// plain name rather than a numbered series. The height -2 keeps the proportions and an even
// number: 1920x1080 becomes 320x180.
std::vector<std::string> ffmpeg_args(const fs::path& ffmpeg, const fs::path& segment, const fs::path& temporary) {
    const std::string input = buffer::segment_input(segment);
    return {ffmpeg.string(),
            "-hide_banner",
            "-v",
            "error",
            "-y",
            "-filter_threads",
            "1",
            "-threads",
            "1",
            "-i",
            input,
            "-frames:v",
            "1",
            "-vf",
            "scale=320:-2",
            "-q:v",
            "5",
            "-update",
            "1",
            temporary.string()};
}

bool run_ffmpeg(const fs::path& ffmpeg, const fs::path& segment, const fs::path& picture) {
    // Same folder as the segment, so the rename stays on one volume; the ending jpg still tells
    // FFmpeg the format.
    fs::path temporary = segment;
    temporary.replace_extension("tmp.jpg");
    platform::SpawnOptions options;
    options.argv = ffmpeg_args(ffmpeg, segment, temporary);
    options.below_normal_priority = true;
    auto ran = platform::run(options, {.time_limit = kThumbnailLimit});
    std::error_code error;
    if (ran && ran->status.success() && !ran->timed_out) {
        fs::rename(temporary, picture, error);
        if (!error) return true;
    }
    fs::remove(temporary, error);
    return false;
}

// Waits in line for one of the two permits, then makes the picture unless that is no longer wanted: the
// asker has gone, or the footage can't be read now.
bool make_thumbnail(state::AppState& state, const state::FootageGate& gate, const fs::path& ffmpeg,
                    const fs::path& segment, const fs::path& picture, const std::stop_token& asker_gone) {
    PermitHold permit(state.thumbnail_permits, 1);
    if (asker_gone.stop_requested()) return false;
    if (!footage_readable(gate, segment)) return false;
    // Another job may have finished this picture while this one waited for its claim.
    if (is_file(picture)) return true;
    return run_ffmpeg(ffmpeg, segment, picture);
}

void answer_picture(const fs::path& picture, httplib::Response& response) {
    auto bytes = fsutil::read_file(picture);
    if (!bytes) return answer_empty(response, 404);
    response.status = 200;
    response.set_header("Cache-Control", "max-age=86400");
    response.set_content(std::move(*bytes), "image/jpeg");
}

void serve_thumbnail(const ThumbnailParts& parts, const fs::path& segment, httplib::Response& response) {
    const fs::path picture = thumbnail_path(segment);
    // An existing picture is served without asking the gate or needing FFmpeg.
    if (is_file(picture)) return answer_picture(picture, response);
    auto ffmpeg = parts.ffmpeg->ffmpeg_path();
    if (!ffmpeg || !footage_readable(*parts.gate, segment)) return answer_empty(response, 404);
    std::stop_source asker;
    // The job captures copies and shared pointers, nothing from this stack frame, so it may
    // outlive the request.
    auto job = parts.jobs->submit([state = parts.state, making = parts.making, gate = parts.gate, ffmpeg = *ffmpeg,
                                   segment, picture, gone = asker.get_token()] {
        making->claim(picture);
        const bool done = make_thumbnail(*state, *gate, ffmpeg, segment, picture, gone);
        making->release(picture);
        return done;
    });
    const auto made = wait_while_asked(job, asker);
    // Three things must hold: the wait gave a result, that result holds a value, and the value is
    // true.
    if (!made || !*made || !**made) return answer_empty(response, 404);
    answer_picture(picture, response);
}

using NameTest = bool (*)(std::string_view);

// A segment named by two path parameters, each checked by its test before it touches a path.
Handler thumbnail_route(ThumbnailParts parts, const char* folder_param, NameTest folder_ok, NameTest file_ok,
                        folders::FolderCell state::AppState::*root) {
    return [=](const Call& call, httplib::Response& response) {
        const auto folder = call.param(folder_param);
        const auto file = call.param("file");
        if (!folder_ok(folder) || !file_ok(file)) return answer_empty(response, 404);
        // The folder is read on each request, not at registration. Joining an absolute name would
        // replace this root, which is why the name tests come first.
        const auto segment = folders::read_folder((*parts.state).*root) / std::string(folder) / std::string(file);
        serve_thumbnail(parts, segment, response);
    };
}

}  // namespace

fs::path thumbnail_path(const fs::path& segment) {
    fs::path picture = segment;
    return picture.replace_extension("jpg");
}

void add_thumbnail_routes(RouteTable& table, std::shared_ptr<state::AppState> state,
                          std::shared_ptr<const state::FfmpegCell> ffmpeg, std::shared_ptr<JobPool> jobs,
                          std::shared_ptr<const state::FootageGate> gate) {
    // Both routes copy these parts but share the one `PicturesInMaking`, so claims count across
    // them.
    ThumbnailParts parts{std::move(state), std::move(ffmpeg), std::move(jobs), std::make_shared<PicturesInMaking>(),
                         std::move(gate)};
    table.get("/media/thumb/{run}/{file}", thumbnail_route(parts, "run", buffer::is_run_name, buffer::is_segment_name,
                                                           &state::AppState::buffer_dir));
    table.get("/media/kept/{id}/thumb/{file}",
              thumbnail_route(parts, "id", kept::is_valid_id, kept::is_segment_file_name, &state::AppState::kept_dir));
}

}  // namespace tickreel::server
