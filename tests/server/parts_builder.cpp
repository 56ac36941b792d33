/*
 * Turns one TestParts into the argument bundles that the server's route groups and the clip and
 * export code take. Most fields are shared pointers copied straight across, so bundles built from
 * the same TestParts work on the same objects. Where an optional field is null, some builders make
 * a fresh object for that call only. A test that needs two route groups to see the same such
 * object must therefore set the field in TestParts first.
 */
#include "parts_builder.h"

namespace tickreel::testing {

namespace {

// Without export_parts each call makes a new, unrelated Exports. A builder that needs it in two
// places calls this once and passes the result on.
std::shared_ptr<export_::Exports> exports_of(const TestParts& parts) {
    return parts.export_parts ? parts.export_parts->exports
                              : std::make_shared<export_::Exports>(SystemClock::instance());
}

// Returns the given object, or builds a T from args when the pointer is null. The new object is
// not stored back into TestParts, so a second call builds another one.
template <typename T, typename... Args>
std::shared_ptr<T> or_fresh(const std::shared_ptr<T>& given, Args&&... args) {
    return given ? given : std::make_shared<T>(std::forward<Args>(args)...);
}

// Takes exports from the caller so that a newly made Updates watches the same Exports as the rest
// of the bundle. When parts.updates is set, it is returned as it is and the exports argument goes
// unused.
std::shared_ptr<update::Updates> updates_of(const TestParts& parts,
                                            const std::shared_ptr<export_::Exports>& exports) {
    return or_fresh(parts.updates, parts.state, parts.gate, exports, update::Program{}, parts.encounters,
                    SystemClock::instance());
}

}  // namespace

clips::ClipParts clip_parts(const TestParts& parts, const std::filesystem::path& data_dir) {
    clips::ClipParts clip{.clock = SystemClock::instance()};
    clip.state = parts.state;
    clip.index = parts.buffer_index;
    clip.gate = parts.gate;
    clip.clips = std::make_shared<clips::PendingClips>(data_dir);
    clip.audio_streams = parts.audio_streams;
    // A bare name instead of a full path, unlike the cell that the other builders pass on from
    // parts.ffmpeg.
    clip.ffmpeg = std::make_shared<state::FfmpegCell>("ffmpeg");
    return clip;
}

export_::ExportParts export_parts(const TestParts& parts) {
    export_::ExportParts exporting;
    exporting.state = parts.state;
    exporting.gate = parts.gate;
    // New on each call, even if parts.export_parts is already set, so two calls give bundles that
    // do not see each other's exports.
    exporting.exports = std::make_shared<export_::Exports>(SystemClock::instance());
    exporting.index = parts.buffer_index;
    exporting.audio_streams = parts.audio_streams;
    exporting.ffmpeg = parts.ffmpeg;
    exporting.library = parts.kept_library;
    return exporting;
}

server::LiveTimelineParts live_timeline_parts(const TestParts& parts) {
    // The values are matched by position, so their order must follow the fields of
    // LiveTimelineParts.
    return {parts.buffer_index, parts.snapshots,       parts.audio_streams,
            parts.journal,      parts.timeline_events, parts.timeline_footage};
}

// Objects made here as a fallback run on the system clock, while the bundle's own clock is
// parts.clock. A test that controls time must supply its own updates, imports, exports or share if
// they are to follow that clock.
server::StatusParts status_parts(const TestParts& parts) {
    // Exports comes first because a fresh Updates keeps hold of it; the status bundle then
    // receives the same object.
    auto exports = exports_of(parts);
    auto updates = updates_of(parts, exports);
    auto imports = parts.imports
                       ? parts.imports
                       : std::make_shared<import::Imports>(import::ImportParts{
                             parts.state, parts.gate, parts.kept_library, parts.buffer_index, SystemClock::instance()});
    // Named fields have to appear in the order the struct declares them. parts.state must be set
    // unless parts.share is, since the fallback reads its data_dir.
    return {.state = parts.state,
            .buffer_index = parts.buffer_index,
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
            .share = parts.share ? parts.share->share
                                 : std::make_shared<share::ShareState>(parts.state->data_dir, SystemClock::instance()),
            .late_opens = parts.late_opens,
            .clock = parts.clock};
}

server::RuneliteRouteParts runelite_route_parts(const TestParts& parts) {
    return {.state = parts.state,
            .setup = parts.runelite,
            .heard_from = parts.heard_from,
            .jobs = parts.jobs,
            .clock = parts.clock,
            .guide = {std::make_shared<state::TrayRefresh>(), {}}};
}

// Needs parts.export_parts to be set: it is dereferenced here, with no fallback as in
// exports_of().
server::KeptRouteParts kept_route_parts(const TestParts& parts) {
    // The two empty braces leave their fields at the default; the order of the values has to match
    // KeptParts.
    auto kept = std::make_shared<kept::KeptParts>(kept::KeptParts{parts.state,
                                                                  parts.gate,
                                                                  parts.kept_library,
                                                                  parts.buffer_index,
                                                                  parts.journal,
                                                                  parts.pending_keeps,
                                                                  {},
                                                                  {},
                                                                  SystemClock::instance()});
    // Filled in before the return, which moves kept away. It comes from the Exports in
    // parts.export_parts, so the kept routes and the export routes refer to the same exports.
    kept->exporting = parts.export_parts->exports->in_use();
    return {std::move(kept), parts.snapshots, parts.jobs, parts.audio_streams, parts.ffmpeg};
}

// The writer comes from the caller, as TestParts is not asked for one; it is taken by value and
// moved into the bundle.
server::ClipRouteParts clip_route_parts(const TestParts& parts,
                                        std::shared_ptr<const clips::ClipWriter> writer) {
    return {std::move(writer), parts.kept_library, parts.snapshots, parts.jobs};
}

server::ExportRouteParts export_route_parts(const TestParts& parts) {
    // Passes export_parts on as it is, so a null pointer stays null here.
    return {parts.export_parts, parts.snapshots, parts.jobs, parts.late_opens};
}

server::SettingsRouteParts settings_route_parts(const TestParts& parts) {
    auto exports = exports_of(parts);
    auto updates = updates_of(parts, exports);
    // The cleanup group in the inner braces and updates share one exports when parts.updates is
    // null; a given Updates keeps whatever it was built with.
    return {parts.state,
            {parts.buffer_index, parts.kept_library, parts.snapshots, parts.ticks, exports},
            parts.gate,
            std::move(updates),
            parts.jobs};
}

server::FootageRouteParts footage_route_parts(const TestParts& parts) {
    // Read from parts.state without a check, so the state must be set even when both pending_clips
    // and drawings are given.
    const auto& data_dir = parts.state->data_dir;
    return {.state = parts.state,
            .snapshots = parts.snapshots,
            .gate = parts.gate,
            .exports = exports_of(parts),
            .ticks = parts.ticks,
            .buffer_index = parts.buffer_index,
            .journal = parts.journal,
            .pending_keeps = parts.pending_keeps,
            .pending_clips = or_fresh(parts.pending_clips, data_dir),
            .drawings = or_fresh(parts.drawings, data_dir),
            .pvm = or_fresh(parts.pvm),
            .jobs = parts.jobs,
            .clock = parts.clock};
}

server::HistoryRouteParts history_route_parts(const TestParts& parts) {
    return {{parts.journal, parts.kill_history, parts.kept_library, parts.kept_splits},
            parts.buffer_index,
            parts.jobs,
            parts.clock};
}

server::PvmRouteParts pvm_route_parts(const TestParts& parts) {
    // With parts.pvm null this object is not the one footage_route_parts() makes; set it when both
    // route groups are under test.
    return {{parts.journal, parts.kept_library, or_fresh(parts.pvm)}, parts.jobs, parts.clock};
}

server::TickEdgesRouteParts tick_edges_route_parts(const TestParts& parts) {
    return {parts.state, parts.gate, parts.ffmpeg, parts.snapshots, parts.ticks, parts.kept_library, parts.jobs};
}

}  // namespace tickreel::testing
