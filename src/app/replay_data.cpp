#include "app/replay_data.h"

#include "app/startup.h"
#include "export/drawing.h"
#include "export/drawings_file.h"
#include "replaydata/clip_data.h"
#include "replaydata/clip_header.h"
#include "replaydata/clip_job.h"

namespace tickreel::main {

namespace {

replaydata::ClipDrawings drawings_of_clip(drawings::Drawings& buffer, const std::optional<std::filesystem::path>& saved,
                                          std::int64_t from, std::int64_t to) {
    const auto list = saved ? drawings::read_folder_drawings(*saved) : drawings::copy_buffer_drawings(buffer);
    const auto cut = drawings::clip_drawings_to_range(list, from, to, from);
    replaydata::ClipDrawings out;
    for (const auto& drawing : cut.drawings) out.clipped.push_back(drawing.serialize());
    out.left_out = cut.left_out;
    return out;
}

replaydata::ClipToWrite clip_to_write(const clips::SavedClip& saved) {
    replaydata::ClipToWrite clip;
    clip.clip = saved.path;
    for (const auto& s : saved.segments) clip.segments.push_back({s.path(), s.pdt, s.dur});
    clip.range = {false, saved.start_secs, saved.length_secs};
    clip.title = saved.title;
    if (saved.highlight) clip.focus = saved.focus_ms;
    return clip;
}

}  // namespace

replaydata::WriterParts replay_data_parts(const Runtime& rt) {
    replaydata::WriterParts parts;
    parts.state = rt.state;
    parts.journal = rt.events.journal;
    parts.library = rt.kept_library;
    parts.pvm = rt.pvm_caches;
    parts.history = rt.kill_history;
    parts.splits = std::make_shared<splits::KeptSplitsCache>();
    if (rt.drawings)
        parts.drawings = [drawings = rt.drawings](const std::optional<std::filesystem::path>& saved, std::int64_t from,
                                                  std::int64_t to) {
            return drawings_of_clip(*drawings, saved, from, to);
        };
    parts.ffmpeg_path = [ffmpeg = rt.ffmpeg] { return ffmpeg->ffmpeg_path(); };
    parts.index = rt.buffer_index;
    parts.ticks = rt.ticks;
    return parts;
}

void install_clip_replay_data(const Runtime& rt, clips::ClipParts& parts) {
    parts.boss_in_window = replaydata::find_boss_in_window;
    parts.write_replay_data = [writer = replay_data_parts(rt)](const clips::SavedClip& saved) {
        replaydata::write_clip_replay_data(writer, clip_to_write(saved));
    };
    if (!rt.share) return;
    parts.replay_data_pending = [share = rt.share](const std::filesystem::path& path, bool pending) {
        if (pending)
            share->mark_replay_data_pending(path);
        else
            share->clear_replay_data_pending(path);
    };
}

}  // namespace tickreel::main
