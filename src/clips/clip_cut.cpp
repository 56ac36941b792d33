/*
 * Takes one clip from a chosen span to a finished file. place_clip comes first: it checks the
 * room, makes the folder and reserves the name whose ".part" sibling cut later fills through
 * write_clip. Once the copy is in place, cut logs it and passes the clip on to the replay data
 * writer, if there is one. Failures become ClipFailure, which tells a full drive apart from other
 * causes.
 */
#include "clips/clip_cut.h"

#include <system_error>

#include <fmt/format.h>

#include "base/system_text.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::clips {

namespace fs = std::filesystem;

namespace {

// FFmpeg tells a full drive in the system's words among its own lines; the sync before the clip is named
// tells it by its errno.
ClipFailure copy_failure(const Error& error, const std::filesystem::path& file) {
    const std::string said = error_text(error);
    if (says_drive_full(said) || is_drive_full(os_code_of(error)))
        return {true, folders::drive_full_text("clip", file.parent_path())};
    return {false, said};
}

}  // namespace

std::expected<fs::path, ClipFailure> place_clip(const state::AppState& app, const ClipPlace& place) {
    fs::path folder = folders::read_folder(app.clips_dir);
    if (place.highlight) folder /= "Highlights";
    // Asked before the folder is made, so a clip refused for lack of room leaves no new folder
    // behind.
    if (auto room = folders::check_space(app.recordings_dir, "clip", place.bytes, folder); !room)
        return std::unexpected(ClipFailure{true, error_text(room.error())});
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(
            ClipFailure{false, fmt::format("Can't create {}: {}", folder.string(), os_error_text(ec.value()))});
    auto path = clip_file_name(folder, place.time_ms, place.title);
    if (!path) return std::unexpected(ClipFailure{false, error_text(path.error())});
    return *path;
}

std::vector<std::string> stream_names(const ClipParts& parts, const std::string& run) {
    if (!parts.audio_streams) return {};
    // A run that has no entry in the answer gives no names, just as missing audio_streams does;
    // the clip is then cut without track names.
    auto streams = parts.audio_streams->of_runs({run});
    auto it = streams.find(run);
    return it == streams.end() ? std::vector<std::string>{} : it->second;
}

void finish_replay_data(const ClipParts& parts, const SavedClip& clip) {
    const ReplayDataPending::Mark pending(parts.replay_data_pending.get(), clip.path);
    if (parts.write_replay_data) parts.write_replay_data(clip);
}

std::expected<WrittenClip, ClipFailure> cut(const ClipParts& parts, const Cut& cut) {
    // Held to the end of the function, so the mark spans both the copy and the replay data and
    // goes on the early return too.
    const ReplayDataPending::Mark pending(parts.replay_data_pending.get(), cut.file);
    ClipWrite write{.ffmpeg = cut.ffmpeg,
                    .list_dir = parts.state->tmp_dir,
                    .start_secs = cut.start_secs,
                    .length_secs = cut.length_secs,
                    .output = cut.file,
                    .stream_names = cut.stream_names,
                    .before_naming = cut.before_naming,
                    .clock = parts.clock};
    for (const auto& s : cut.segments) write.segments.push_back({s.path(), s.dur});
    auto written = write_clip(write);
    if (!written) return std::unexpected(copy_failure(written.error(), cut.file));
    state::write_log_line(cut.log_length
                              ? fmt::format("Saved clip {} ({:.0f} s)", cut.file.string(), written->length_secs)
                              : fmt::format("Saved clip {}", cut.file.string()));
    // Takes the written start, not the asked one: a clip asked from 3.2 s whose keyframe lies at
    // 2.0 s has replay data from 2.0 s.
    if (parts.write_replay_data)
        parts.write_replay_data({cut.file, cut.segments, written->start_secs, written->length_secs, cut.title,
                                 cut.highlight, cut.focus_ms});
    return *written;
}

}  // namespace tickreel::clips
