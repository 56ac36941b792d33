/*
 * Turns the one Runtime into the narrower bundles of parts and hooks that subsystems and route
 * modules work with. The bundles mostly copy shared pointers, so they all act on the same live
 * objects, but a pointer that is still null when a builder runs stays null in its bundle. Some
 * hooks instead keep a raw pointer to the shell or a reference into the Runtime, and these hold
 * only as long as their target does. Bundles also nest: the replay data parts go into those for
 * sharing, exports and clips, and the report parts into the closures that build the report.
 */
#include "app/runtime_parts.h"

#include "app/autostart.h"
#include "app/shell.h"
#include "app/test_triggers.h"
#include "capture/ffmpeg_setup.h"
#include "export/overlay_gather.h"
#include "platform/launcher.h"
#include "replaydata/clip_data.h"
#include "replaydata/clip_header.h"
#include "replaydata/clip_job.h"
#include "share/limits.h"
#include "state/this_copy.h"

namespace tickreel::main {

namespace {

// The status gives this one sentence whenever there is no shell, whatever the cause;
// hotkeys_untried below tells the causes apart for the diagnostics report.
constexpr std::string_view kNoDesktopHotkeys = "Hotkeys need a display, and Tickreel is running without one";

// Why the hotkeys were never tried; empty when the desktop started and tried them.
std::string hotkeys_untried(const Runtime& rt) {
    // The order of the tests decides the answer: when has_x() is false the reason is "no display",
    // even if `headless` is set as well. The last line is reached only with a display, no headless
    // start and still no shell.
    if (rt.shell) return {};
    if (!rt.display.has_x()) return "no display";
    if (rt.display.headless) return "started with --headless";
    return "the desktop didn't start";
}

// In a headless run the guide gets no autostart function, so its user has to test for an empty
// one.
server::GuideParts guide_parts(const Runtime& rt) {
    server::GuideParts guide{rt.tray_refresh, {}};
    if (rt.display.headless) return guide;
    // Holds its own shared references to the state and the autostart cells, so it doesn't reach
    // back into `rt` when called.
    guide.autostart = [app = rt.state, cells = rt.autostart](bool enabled) {
        return autostart::switch_from_guide(*app, *cells, enabled);
    };
    return guide;
}

}  // namespace

// `audio_streams` is made with the data folder and not by Runtime's initializers, so a call before
// that would hand out null.
server::LiveTimelineParts live_timeline_parts(const Runtime& rt) {
    return {rt.buffer_index,   rt.snapshots,       rt.audio_streams,
            rt.events.journal, rt.timeline_events, rt.timeline_footage, rt.timeline_marks};
}

// The common base of share_parts, export_parts and clip_parts: a source added here reaches the
// replay data of all three.
replaydata::WriterParts replay_data_parts(const Runtime& rt) {
    replaydata::WriterParts parts{.clock = rt.clock};
    parts.state = rt.state;
    parts.journal = rt.events.journal;
    parts.library = rt.kept_library;
    parts.pvm = rt.pvm_caches;
    parts.history = rt.kill_history;
    parts.splits = rt.kept_splits;
    parts.drawings = rt.drawings;
    parts.ffmpeg = rt.ffmpeg;
    parts.index = rt.buffer_index;
    parts.ticks = rt.ticks;
    return parts;
}

std::shared_ptr<const share::ShareParts> share_parts(const Runtime& rt) {
    // Callers have to test the result, as null is how a program without sharing is told apart.
    if (!rt.share) return nullptr;
    auto parts = std::make_shared<share::ShareParts>();
    parts->state = rt.state;
    parts->share = rt.share;
    parts->sound = {rt.ffmpeg, rt.audio_streams};
    parts->replay_data = replay_data_parts(rt);
    return parts;
}

export_::ExportParts export_parts(const Runtime& rt) {
    export_::ExportParts parts;
    parts.state = rt.state;
    parts.gate = rt.gate;
    parts.library = rt.kept_library;
    parts.exports = rt.exports;
    parts.index = rt.buffer_index;
    parts.audio_streams = rt.audio_streams;
    parts.ffmpeg = rt.ffmpeg;
    parts.overlay = overlay::OverlaySources{rt.events.journal, rt.kept_library, rt.drawings};
    // Passed on even when null, where share_parts would give no bundle at all: exports are there
    // without sharing too.
    parts.share = rt.share;
    parts.replay_data = replay_data_parts(rt);
    return parts;
}

// Hands over both the waiting saves and the library, whose locks the rules take in that order (see
// Runtime). Both pending lists are made with the data folder, so this has to be called after it.
kept::RuleParts rule_parts(const Runtime& rt) {
    kept::RuleParts parts{.clock = rt.clock};
    parts.state = rt.state;
    parts.encounters = rt.events.encounters;
    parts.clips = rt.pending_clips;
    parts.pending = rt.pending_keeps;
    parts.library = rt.kept_library;
    return parts;
}

kept::KeptParts kept_parts(const Runtime& rt) {
    // Filled by position: the two empty braces keep the places before the clock, and the fields
    // set by name follow below.
    kept::KeptParts parts{rt.state, rt.gate, rt.kept_library, rt.buffer_index, rt.events.journal, rt.pending_keeps,
                          {},       {},      rt.clock};
    parts.exporting = rt.exports->in_use();
    parts.drawings = rt.drawings;
    return parts;
}

clips::ClipParts clip_parts(const Runtime& rt) {
    clips::ClipParts parts{.clock = rt.clock};
    parts.state = rt.state;
    parts.index = rt.buffer_index;
    parts.clips = rt.pending_clips;
    parts.audio_streams = rt.audio_streams;
    parts.journal = rt.events.journal;
    parts.notices = rt.clip_notices;
    parts.gate = rt.gate;
    parts.ffmpeg = rt.ffmpeg;
    // The writer gets its own copy of the replay data parts now, so the history, drawings and
    // other objects in them must be made before the clips' parts are.
    parts.write_replay_data = replaydata::saved_clip_writer(replay_data_parts(rt));
    // Without sharing the field keeps its default, since there is no share state to take the cell
    // from.
    if (rt.share) parts.replay_data_pending = rt.share->replay_data_pending_cell();
    return parts;
}

import::ImportParts import_parts(const Runtime& rt) {
    import::ImportParts parts{rt.state, rt.gate, rt.kept_library, rt.buffer_index, &rt.clock, {}, rt.ffmpeg};
    parts.exporting = rt.exports->in_use();
    // Comes from the test triggers, which get the state and the gate to work with.
    parts.before_download = download_test_hold(rt.state, rt.gate);
    return parts;
}

history::HistoryParts history_parts(const Runtime& rt) {
    return {rt.state, rt.kill_history, rt.events.journal, rt.kept_library, rt.clock};
}

buffer::StorageParts storage_parts(const Runtime& rt) {
    // These are raw pointers and keep nothing alive, so the bundle may be used only while `rt`
    // still holds the objects. A shared pointer that is null gives a null pointer here.
    buffer::StorageParts parts{
        {rt.events.journal.get(), rt.pending_keeps.get(), rt.pending_clips.get(), rt.drawings.get()},
        rt.events.encounters.get()};
    parts.exporting = rt.exports->in_use().get();
    return parts;
}

update::Hooks update_hooks(const Runtime& rt) {
    // Asks the closing state anew at each call, so a reason that comes up after the hooks were
    // made is still seen.
    update::Hooks hooks{.quit_pending = [closing = rt.closing] { return closing->pending_reason().has_value(); },
                        .quit = platform::quit_through_signal,
                        .install_step = install_test_stop()};
    // Without a shell both hooks stay unset. With one they keep a raw pointer to it, so they
    // mustn't be called once `rt.shell` is gone. run_app makes the shell before set_up, so
    // builders called from there on find it.
    if (rt.shell) {
        hooks.set_tray_visible = [shell = rt.shell.get()](bool visible) { shell->set_tray_visible(visible); };
        hooks.viewer_shown = [shell = rt.shell.get()] { return shell->viewer_shown(); };
    }
    return hooks;
}

QuitParts quit_parts(Runtime& rt) {
    // `exit_program` is copied as it is now; taken before run_app sets it, the copy would stay
    // empty.
    QuitParts parts{rt.gate, rt.exports, rt.imports, {}, rt.exit_program};
    if (rt.shell) {
        // Doesn't destroy the window on the spot: the call only hands the work to shell->post, and
        // the inner lambda does it once the shell runs it. The shell has to live until then.
        parts.destroy_window = [shell = rt.shell.get()] { shell->post([shell] { shell->destroy_window(); }); };
    }
    return parts;
}

diagnostics::ReportParts report_parts(const Runtime& rt) {
    diagnostics::ReportParts parts{.clock = rt.clock};
    parts.state = rt.state;
    parts.buffer_index = rt.buffer_index;
    parts.kept_library = rt.kept_library;
    parts.drive = rt.drive;
    parts.recorder = rt.recorder_status;
    parts.ffmpeg = rt.ffmpeg;
    parts.combat_log = rt.combat_log_status;
    parts.heard_from = rt.events.heard_from;
    parts.encounters = rt.events.encounters;
    parts.journal = rt.events.journal;
    parts.ticks = rt.ticks;
    parts.portable = state::this_copy().portable;
    // A finished text, unlike the shared objects around it: it tells how things stood when the
    // parts were built, so the shell must have had its chance before.
    parts.hotkeys_untried = hotkeys_untried(rt);
    parts.updates = rt.updates;
    return parts;
}

std::function<std::string()> report_text_source(const Runtime& rt) {
    // The parts are gathered once, when the source is made; only the report is built at each call.
    // An object put into `rt` later, such as an updater, is missing from every report of this
    // source.
    return [parts = report_parts(rt)] { return diagnostics::build_report_with_log(parts); };
}

diagnostics::ReportSources report_sources(const Runtime& rt) {
    diagnostics::ReportSources sources;
    sources.data_dir = rt.state->data_dir;
    // Keeps a separate set of report parts from the one inside the text source below; both refer
    // to the same objects.
    sources.private_names = [parts = report_parts(rt)] { return diagnostics::gather_report_names(parts); };
    sources.diagnostics_text = report_text_source(rt);
    return sources;
}

server::ShellHooks shell_route_hooks(const Runtime& rt) {
    server::ShellHooks hooks;
    // Tests the display and not the shell, so a start whose desktop failed still offers autostart,
    // while a headless one gets empty hooks.
    if (rt.display.headless) return hooks;
    auto app = rt.state;
    auto cells = rt.autostart;
    hooks.autostart_state = [app, cells] { return autostart::get_state(*app, *cells); };
    hooks.autostart_answer = [app, cells](bool enabled) { return autostart::answer(*app, *cells, enabled); };
    return hooks;
}

std::shared_ptr<itemicons::ItemPictureState> item_pictures(const Runtime& rt) {
    // With a data folder /data/reel the folder handed over is /data/reel/cache/items. `rt.state`
    // is dereferenced, so it has to be set first.
    return std::make_shared<itemicons::ItemPictureState>(rt.state->data_dir / "cache" / "items",
                                                         itemicons::item_icon_base(), rt.clock);
}

server::SettingsHooks settings_hooks(Runtime& rt) {
    server::SettingsHooks hooks;
    // Keeps a reference to `rt.chores`, which owns the started thread. chores.start tells of
    // failure only by its result, which becomes an error the settings routes can pass on.
    hooks.start_thread = [&chores = rt.chores](std::string name, NamedThread::Body body) -> Status {
        if (!chores.start(std::move(name), std::move(body))) return fail("no thread could be had (see the log)");
        return {};
    };
    return hooks;
}

server::ExportRouteHooks export_route_hooks(Runtime& rt) {
    server::ExportRouteHooks hooks;
    // Captures `rt` itself, so the download thread is looked up at each request and may be made
    // after the hooks. While there is none, the answer is false and no retry is tried.
    hooks.retry_ffmpeg = [&rt] {
        return rt.ffmpeg_download && ffmpeg_setup::retry_job(rt.state, rt.ffmpeg, *rt.ffmpeg_download);
    };
    return hooks;
}

server::FeedbackParts feedback_parts(const Runtime& rt) {
    server::FeedbackParts parts{rt.feedback, rt.route_jobs, {}};
    // Without a shell there is no viewer window to picture, so `snapshot` stays empty and has to
    // be tested before use.
    if (rt.shell)
        parts.snapshot = [shell = rt.shell.get()](std::chrono::milliseconds limit) {
            return shell->snapshot_viewer(limit);
        };
    return parts;
}

server::MoveParts move_parts(const Runtime& rt) {
    return {rt.buffer_index, rt.kept_library, rt.snapshots, rt.ticks, rt.exports};
}

server::FootageRouteParts footage_route_parts(const Runtime& rt) {
    // Named initializers must follow the order in which the struct declares its fields, so a new
    // field goes in at its declared place. The clock's address is that of the clock `rt` refers
    // to, not of a member of `rt`.
    return {.state = rt.state,
            .snapshots = rt.snapshots,
            .gate = rt.gate,
            .exports = rt.exports,
            .ticks = rt.ticks,
            .buffer_index = rt.buffer_index,
            .journal = rt.events.journal,
            .pending_keeps = rt.pending_keeps,
            .pending_clips = rt.pending_clips,
            .drawings = rt.drawings,
            .pvm = rt.pvm_caches,
            .jobs = rt.route_jobs,
            .clock = &rt.clock};
}

server::HistoryRouteParts history_route_parts(const Runtime& rt) {
    return {{rt.events.journal, rt.kill_history, rt.kept_library, rt.kept_splits},
            rt.buffer_index,
            rt.route_jobs,
            &rt.clock};
}

server::PvmRouteParts pvm_route_parts(const Runtime& rt) {
    return {{rt.events.journal, rt.kept_library, rt.pvm_caches}, rt.route_jobs, &rt.clock};
}

server::TickEdgesRouteParts tick_edges_route_parts(const Runtime& rt) {
    return {rt.state, rt.gate, rt.ffmpeg, rt.snapshots, rt.ticks, rt.kept_library, rt.route_jobs};
}

server::StatusParts status_parts(const Runtime& rt) {
    // Imports, sharing and the updater may be null here and are passed on so. The hotkeys' text is
    // settled now, so the shell must be made before the status route.
    return {.state = rt.state,
            .buffer_index = rt.buffer_index,
            .recorder = rt.recorder_status,
            .combat_log = rt.combat_log_status,
            .drive = rt.drive,
            .heard_from = rt.events.heard_from,
            .encounters = rt.events.encounters,
            .kept_library = rt.kept_library,
            .ffmpeg = rt.ffmpeg,
            .ticks = rt.ticks,
            .kill_history = rt.kill_history,
            .updates = rt.updates,
            .imports = rt.imports,
            .exports = rt.exports,
            .share = rt.share,
            .late_opens = rt.late_opens,
            // Without the desktop no key is grabbed at all, so no other program can be the reason.
            .hotkeys_off = rt.shell ? std::string() : std::string(kNoDesktopHotkeys),
            .clock = &rt.clock};
}

server::RuneliteRouteParts runelite_route_parts(const Runtime& rt) {
    return {.state = rt.state,
            .setup = rt.runelite_setup,
            .heard_from = rt.events.heard_from,
            .jobs = rt.route_jobs,
            .clock = &rt.clock,
            .guide = guide_parts(rt)};
}

server::KeptRouteParts kept_route_parts(const Runtime& rt) {
    // Passes on the one bundle already in `rt.kept` rather than calling kept_parts again, so it
    // has to be made before the routes.
    return {rt.kept, rt.snapshots, rt.route_jobs, rt.audio_streams, rt.ffmpeg};
}

server::DrawingsRouteParts drawings_route_parts(const Runtime& rt) {
    // The inner braces group what the drawings themselves work on; the gate and the job pool stand
    // outside, for the routes.
    return {{rt.drawings, rt.buffer_index, rt.kept_library, rt.clock}, rt.gate, rt.route_jobs};
}

}  // namespace tickreel::main
