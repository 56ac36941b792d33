#include "parts_builder.h"

namespace tickreel::testing {

clips::ClipParts clip_parts(const server::Subsystems& parts, const std::filesystem::path& data_dir) {
    clips::ClipParts clip;
    clip.state = parts.state;
    clip.index = parts.buffer_index;
    clip.gate = parts.gate;
    clip.clips = std::make_shared<clips::PendingClips>(data_dir);
    clip.audio_streams = parts.audio_streams;
    clip.ffmpeg = std::make_shared<state::FfmpegLocation>("ffmpeg");
    return clip;
}

export_::ExportParts export_parts(const server::Subsystems& parts) {
    export_::ExportParts exporting;
    exporting.state = parts.state;
    exporting.gate = parts.gate;
    exporting.exports = std::make_shared<export_::Exports>();
    exporting.index = parts.buffer_index;
    exporting.audio_streams = parts.audio_streams;
    exporting.ffmpeg = parts.ffmpeg;
    exporting.library = parts.kept_library;
    return exporting;
}

server::LiveTimelineParts live_timeline_parts(const server::Subsystems& parts) {
    return {parts.buffer_index, parts.snapshots,       parts.audio_streams,
            parts.journal,      parts.timeline_events, parts.timeline_footage};
}

server::StatusParts status_parts(const server::Subsystems& parts) {
    auto exports = parts.export_parts ? parts.export_parts->exports : std::make_shared<export_::Exports>();
    auto updates = parts.updates ? parts.updates
                                 : std::make_shared<update::Updates>(parts.state, parts.gate, exports,
                                                                     update::Program{}, parts.encounters);
    auto imports = parts.imports ? parts.imports
                                 : std::make_shared<import::Imports>(import::ImportParts{
                                       parts.state, parts.gate, parts.kept_library, parts.buffer_index});
    return {.buffer_index = parts.buffer_index,
            .recorder = parts.recorder,
            .combat_log = parts.combat_log,
            .drive = parts.drive,
            .heard_from = parts.heard_from,
            .encounters = parts.encounters,
            .kept_library = parts.kept_library,
            .ffmpeg = parts.ffmpeg,
            .ticks = parts.ticks,
            .kill_history = parts.kill_history,
            .updates = std::move(updates),
            .imports = std::move(imports),
            .exports = std::move(exports),
            .share = parts.share ? parts.share->share : std::make_shared<share::ShareState>(parts.state->data_dir),
            .clock = parts.clock};
}

server::RuneliteRouteParts runelite_route_parts(const server::Subsystems& parts) {
    return {parts.runelite, parts.heard_from, parts.jobs, parts.clock, {std::make_shared<state::TrayRefresh>(), {}}};
}

std::shared_ptr<const kept::KeptParts> kept_parts(const server::Subsystems& parts) {
    auto kept = std::make_shared<kept::KeptParts>(kept::KeptParts{
        parts.state, parts.gate, parts.kept_library, parts.buffer_index, parts.journal, parts.pending_keeps});
    if (parts.export_parts) kept->exporting = parts.export_parts->exports->in_use();
    return kept;
}

}  // namespace tickreel::testing
