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

server::KeptRouteParts kept_route_parts(const server::Subsystems& parts) {
    auto kept = std::make_shared<kept::KeptParts>(kept::KeptParts{
        parts.state, parts.gate, parts.kept_library, parts.buffer_index, parts.journal, parts.pending_keeps});
    kept->exporting = parts.export_parts->exports->in_use();
    return {std::move(kept), parts.snapshots, parts.jobs, parts.audio_streams, parts.ffmpeg};
}

server::ClipRouteParts clip_route_parts(const server::Subsystems& parts,
                                        std::shared_ptr<const clips::ClipWriter> writer) {
    return {std::move(writer), parts.kept_library, parts.snapshots, parts.jobs};
}

server::ExportRouteParts export_route_parts(const server::Subsystems& parts) {
    return {parts.export_parts, parts.snapshots, parts.jobs};
}

}  // namespace tickreel::testing
