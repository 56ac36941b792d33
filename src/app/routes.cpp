#include "app/routes.h"

#include "server/routes_audio.h"
#include "server/routes_intake.h"
#include "server/routes_ticks.h"
#include "server/status.h"
#include "server/viewer_assets.h"

namespace tickreel::main {

std::vector<server::RouteGroup> route_groups(dink::RecentDinkKeys& recent_dink, const server::Subsystems& parts,
                                             const state::EventRecords& events,
                                             std::shared_ptr<audio::MicMeter> meter) {
    return {
        [&recent_dink, events](server::RouteTable& table) {
            server::add_dink_route(table, recent_dink, events.journal, events.heard_from);
        },
        [parts](server::RouteTable& table) { server::add_status_route(table, parts); },
        // Seams: the footage deletion, the recordings move and the friends' saved replays don't exist yet,
        // so none of them is ever under way.
        [parts](server::RouteTable& table) { server::add_tick_edges_route(table, parts, {}); },
        [](server::RouteTable& table) { server::add_viewer_routes(table); },
        [meter](server::RouteTable& table) { server::add_audio_routes(table, meter); },
    };
}

}  // namespace tickreel::main
