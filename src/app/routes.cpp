#include "app/routes.h"

#include "app/autostart.h"
#include "app/report_parts.h"
#include "app/startup.h"
#include "app/test_triggers.h"
#include "platform/clipboard.h"
#include "server/boss_icons.h"
#include "server/item_icons.h"
#include "server/routes_audio.h"
#include "server/routes_clips.h"
#include "server/routes_core.h"
#include "server/routes_crash.h"
#include "server/routes_diagnostics.h"
#include "server/routes_drawings.h"
#include "server/routes_export.h"
#include "server/routes_feedback.h"
#include "server/routes_footage.h"
#include "server/routes_history.h"
#include "server/routes_import.h"
#include "server/routes_intake.h"
#include "server/routes_kept.h"
#include "server/routes_live.h"
#include "server/routes_pvm.h"
#include "server/routes_recording.h"
#include "server/routes_runelite.h"
#include "server/routes_settings.h"
#include "server/routes_share.h"
#include "server/routes_shell.h"
#include "server/routes_storage.h"
#include "server/routes_ticks.h"
#include "server/routes_update.h"
#include "server/status.h"
#include "server/viewer_assets.h"
#include "state/folders/move_status.h"

namespace tickreel::main {

namespace {

server::ShellHooks shell_hooks(Runtime& rt) {
    auto closing = rt.closing;
    server::ShellHooks hooks{.take_feedback_asked = [closing] { return closing->feedback_asked.exchange(false); },
                             .take_update_asked = [closing] { return closing->update_asked.exchange(false); }};
    if (rt.display.headless) return hooks;
    auto app = rt.state;
    auto cells = rt.autostart;
    hooks.autostart_state = [app, cells] { return autostart::get_state(*app, *cells); };
    hooks.autostart_answer = [app, cells](bool enabled) { return autostart::answer(*app, *cells, enabled); };
    return hooks;
}

server::GuideParts guide_parts(Runtime& rt) {
    server::GuideParts guide{rt.tray_refresh, {}};
    if (rt.display.headless) return guide;
    guide.autostart = [app = rt.state, cells = rt.autostart](bool enabled) {
        return autostart::switch_from_guide(*app, *cells, enabled);
    };
    return guide;
}

// The item pictures' state, made once with the routes at start-up and kept by their route.
std::shared_ptr<itemicons::ItemPictureState> item_pictures(const Runtime& rt) {
    return std::make_shared<itemicons::ItemPictureState>(rt.state->data_dir / "cache" / "items",
                                                         itemicons::item_icon_base(), rt.clock);
}

server::SettingsHooks settings_hooks(Runtime& rt) {
    server::SettingsHooks hooks;
    hooks.start_thread = [&chores = rt.chores](std::string name, NamedThread::Body body) -> Status {
        if (!chores.start(std::move(name), std::move(body))) return fail("no thread could be had (see the log)");
        return {};
    };
    return hooks;
}

server::FeedbackParts feedback_parts(Runtime& rt) {
    server::FeedbackParts parts{rt.feedback, rt.route_jobs, {}};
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

constexpr std::string_view kNoDesktopHotkeys = "Hotkeys need a display, and Tickreel is running without one";

server::StatusParts status_parts(const Runtime& rt) {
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

server::RuneliteRouteParts runelite_route_parts(Runtime& rt) {
    return {.state = rt.state,
            .setup = rt.runelite_setup,
            .heard_from = rt.events.heard_from,
            .jobs = rt.route_jobs,
            .clock = &rt.clock,
            .guide = guide_parts(rt)};
}

server::KeptRouteParts kept_route_parts(const Runtime& rt) {
    return {rt.kept, rt.snapshots, rt.route_jobs, rt.audio_streams, rt.ffmpeg};
}

server::DrawingsRouteParts drawings_route_parts(const Runtime& rt) {
    return {{rt.drawings, rt.buffer_index, rt.kept_library, rt.clock}, rt.gate, rt.route_jobs};
}

}  // namespace

server::RouteTable route_table(Runtime& rt) {
    server::RouteTable table;
    server::add_core_routes(table, rt.state, live_timeline_parts(rt));
    server::add_dink_route(table, *rt.recent_dink, rt.game_events, rt.clock);
    server::add_status_route(table, status_parts(rt));
    server::add_kept_routes(table, kept_route_parts(rt));
    server::add_clip_routes(table, {rt.clip_writer, rt.kept_library, rt.snapshots, rt.route_jobs});
    server::add_live_route(table, rt.live_view);
    server::ExportRouteHooks export_hooks;
    export_hooks.retry_ffmpeg = [&rt] {
        return rt.ffmpeg_download && ffmpeg_setup::retry_job(rt.state, rt.ffmpeg, *rt.ffmpeg_download);
    };
    server::add_export_routes(table, {rt.exporting, rt.snapshots, rt.route_jobs, rt.late_opens},
                              std::move(export_hooks));
    server::add_storage_routes(table, rt.state, rt.route_jobs);
    server::add_footage_routes(table, footage_route_parts(rt));
    server::add_history_routes(table, history_route_parts(rt));
    server::add_pvm_routes(table, pvm_route_parts(rt));
    server::add_drawings_routes(table, drawings_route_parts(rt));
    server::add_boss_icon_route(table);
    server::add_item_icon_route(table, rt.state, rt.route_jobs, item_pictures(rt));
    server::add_recording_routes(table, {rt.state, rt.tray_refresh, rt.buffer_index, rt.game_events});
    server::add_settings_routes(table, {rt.state, move_parts(rt), rt.gate, rt.updates, rt.route_jobs},
                                settings_hooks(rt));
    server::add_shell_routes(table, shell_hooks(rt));
    server::add_tick_edges_route(table, tick_edges_route_parts(rt));
    server::add_runelite_routes(table, runelite_route_parts(rt));
    server::add_viewer_routes(table);
    server::add_audio_routes(table, rt.state, rt.mic_meter);
    server::add_crash_routes(table, {rt.state, rt.crash_sender, rt.route_jobs});
    add_test_routes(table);
    server::add_update_routes(table, rt.updates, rt.route_jobs);
    server::add_diagnostics_routes(
        table, {rt.route_jobs, report_text_source(rt), rt.shell ? rt.shell->clipboard() : platform::no_clipboard});
    server::add_feedback_routes(table, feedback_parts(rt));
    if (rt.imports) server::add_import_routes(table, rt.imports, rt.kept_library);
    server::add_share_routes(table, {rt.sharing, rt.route_jobs, rt.snapshots, rt.ffmpeg});
    return table;
}

}  // namespace tickreel::main
