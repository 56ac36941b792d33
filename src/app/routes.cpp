#include "app/routes.h"

#include "app/autostart.h"
#include "app/startup.h"
#include "server/routes_audio.h"
#include "server/routes_intake.h"
#include "server/routes_kept.h"
#include "server/routes_recording.h"
#include "server/routes_settings.h"
#include "server/routes_shell.h"
#include "server/routes_ticks.h"
#include "server/status.h"
#include "server/viewer_assets.h"

namespace tickreel::main {

namespace {

server::ShellHooks shell_hooks(Runtime& rt) {
    server::ShellHooks hooks;
    auto closing = rt.closing;
    hooks.take_feedback_asked = [closing] { return closing->feedback_asked.exchange(false); };
    hooks.take_update_asked = [closing] { return closing->update_asked.exchange(false); };
    if (rt.display.headless) return hooks;
    auto app = rt.state;
    auto cells = rt.autostart;
    hooks.autostart_state = [app, cells] { return autostart::get_state(*app, *cells); };
    hooks.autostart_answer = [app, cells](bool enabled) { return autostart::answer(*app, *cells, enabled); };
    return hooks;
}

}  // namespace

std::vector<server::RouteGroup> route_groups(Runtime& rt) {
    const auto parts = server_parts(rt);
    const server::RecordingParts recording{rt.tray_refresh, rt.buffer_index, rt.events.journal, rt.events.heard_from};
    return {
        [&recent_dink = *rt.recent_dink, events = rt.events](server::RouteTable& table) {
            server::add_dink_route(table, recent_dink, events.journal, events.heard_from);
        },
        [parts](server::RouteTable& table) { server::add_status_route(table, parts); },
        [parts](server::RouteTable& table) { server::add_kept_routes(table, parts); },
        [recording](server::RouteTable& table) { server::add_recording_routes(table, recording); },
        [](server::RouteTable& table) { server::add_settings_routes(table, {}); },
        [hooks = shell_hooks(rt)](server::RouteTable& table) { server::add_shell_routes(table, hooks); },
        // Seam: the recordings move doesn't exist yet, so it is never under way.
        [parts](server::RouteTable& table) { server::add_tick_edges_route(table, parts, {}); },
        [](server::RouteTable& table) { server::add_viewer_routes(table); },
        [meter = rt.mic_meter](server::RouteTable& table) { server::add_audio_routes(table, meter); },
    };
}

}  // namespace tickreel::main
