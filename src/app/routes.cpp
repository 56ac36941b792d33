/*
 * Builds the whole route table of the local API in one pass. Route modules take the table and the
 * shared objects, parts or hooks they work with, either straight from `rt` or put together by the
 * builders of app/runtime_parts. What depends on the state of the start-up, such as whether there
 * is a shell or an import slot, is decided during this one call and not looked at again, so those
 * objects have to be in `rt` before it runs. The finished table is then returned to the caller.
 */
#include "app/routes.h"

#include "app/runtime_parts.h"
#include "app/shell.h"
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

// `rt` isn't const because the settings hooks start threads in `rt.chores` and the export hooks
// keep a reference to `rt` itself; both are called by requests long after this function has
// returned.
server::RouteTable route_table(Runtime& rt) {
    server::RouteTable table;
    server::add_core_routes(table, rt.state, live_timeline_parts(rt));
    // Dereferenced without a check, which holds because Runtime makes this object in its own
    // initializer. A unique_ptr owns it, so the route can't share in keeping it alive.
    server::add_dink_route(table, *rt.recent_dink, rt.game_events, rt.clock);
    server::add_status_route(table, status_parts(rt));
    server::add_kept_routes(table, kept_route_parts(rt));
    server::add_clip_routes(table, {rt.clip_writer, rt.kept_library, rt.snapshots, rt.route_jobs});
    server::add_live_route(table, rt.live_view);
    server::add_export_routes(table, {rt.exporting, rt.snapshots, rt.route_jobs, rt.late_opens},
                              export_route_hooks(rt));
    server::add_storage_routes(table, rt.state, rt.route_jobs);
    server::add_footage_routes(table, footage_route_parts(rt));
    server::add_history_routes(table, history_route_parts(rt));
    server::add_pvm_routes(table, pvm_route_parts(rt));
    server::add_drawings_routes(table, drawings_route_parts(rt));
    server::add_boss_icon_route(table);
    // item_pictures makes a new state at each call, so a second table would get a second state
    // over the same cache folder.
    server::add_item_icon_route(table, rt.state, rt.route_jobs, item_pictures(rt));
    server::add_recording_routes(table, {rt.state, rt.tray_refresh, rt.buffer_index, rt.game_events});
    server::add_settings_routes(table, {rt.state, move_parts(rt), rt.gate, rt.updates, rt.route_jobs},
                                settings_hooks(rt));
    server::add_shell_routes(table, rt.state, shell_route_hooks(rt));
    server::add_tick_edges_route(table, tick_edges_route_parts(rt));
    server::add_runelite_routes(table, runelite_route_parts(rt));
    server::add_viewer_routes(table);
    server::add_audio_routes(table, rt.state, rt.mic_meter);
    server::add_crash_routes(table, {rt.state, rt.crash_sender, rt.route_jobs});
    add_test_routes(table);
    server::add_update_routes(table, rt.updates, rt.route_jobs);
    // Without a shell, platform::no_clipboard takes the clipboard's place. The choice is made here
    // once, so a shell made later wouldn't be used by this route.
    server::add_diagnostics_routes(
        table, {rt.route_jobs, report_text_source(rt), rt.shell ? rt.shell->clipboard() : platform::no_clipboard});
    server::add_feedback_routes(table, feedback_parts(rt));
    // With no import slot the import routes aren't in the table at all; setting `rt.imports`
    // afterwards doesn't add them.
    if (rt.imports) server::add_import_routes(table, rt.imports, rt.kept_library);
    // Added even when `rt.sharing` is null, unlike the import routes above, so the share routes
    // have to cope with a program without sharing.
    server::add_share_routes(table, {rt.sharing, rt.route_jobs, rt.snapshots, rt.ffmpeg});
    return table;
}

}  // namespace tickreel::main
