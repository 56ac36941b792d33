#include "app/routes.h"

#include "server/status.h"
#include "server/viewer_assets.h"
#include "state/app_state.h"
#include "state/helpers.h"

namespace tickreel::main {

namespace {

void add_dink_route(server::RouteTable& table, dink::RecentDinkKeys& recent, const state::EventRecords& events) {
    table.post(
        "/dink",
        [&recent, journal = events.journal, heard = events.heard_from](const server::Call& call,
                                                                        httplib::Response& response) {
            if (!call.state) {
                response.status = 503;
                return;
            }
            std::optional<std::string> content_type;
            if (call.http.has_header("Content-Type")) content_type = call.http.get_header_value("Content-Type");
            std::optional<std::string_view> content_type_view;
            if (content_type) content_type_view = *content_type;
            auto answer = dink::webhook(*journal, *heard, recent, content_type_view, call.body, state::now_ms());
            response.status = answer.status;
            if (!answer.body.empty()) response.set_content(answer.body, "text/plain; charset=utf-8");
        },
        server::RouteOptions{.body_limit = server::kDinkBodyLimit});
}

}  // namespace

std::vector<server::RouteGroup> route_groups(dink::RecentDinkKeys& recent_dink, const server::Subsystems& parts,
                                             const state::EventRecords& events) {
    return {
        [&recent_dink, events](server::RouteTable& table) { add_dink_route(table, recent_dink, events); },
        [parts](server::RouteTable& table) { server::add_status_route(table, parts); },
        [](server::RouteTable& table) { server::add_viewer_routes(table); },
    };
}

}  // namespace tickreel::main
