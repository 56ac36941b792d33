/*
 * Receives Dink's webhook posts, pulls the JSON payload out of the body by its content type, and
 * passes on the status and text the intake's handler gives.
 */
#include "server/routes_intake.h"

#include <optional>
#include <string>

#include "server/multipart.h"

namespace tickreel::server {

void add_dink_route(RouteTable& table, dink::RecentDinkKeys& recent, std::shared_ptr<const storage::GameEvents> events,
                    const Clock& clock) {
    table.post(
        "/dink",
        [&recent, events = std::move(events), &clock](const Call& call, httplib::Response& response) {
            // Must outlive the view below, which points into it. A missing header stays distinct
            // from an empty one.
            std::optional<std::string> content_type;
            if (call.http.has_header("Content-Type")) content_type = call.http.get_header_value("Content-Type");
            std::optional<std::string_view> content_type_view;
            if (content_type) content_type_view = *content_type;
            const auto payload = extract_payload_json(content_type_text(content_type_view), call.body);
            auto answer = dink::webhook(*events, recent, payload, clock.wall_ms());
            response.status = answer.status;
            // An empty answer is sent as a bare status, without a content type.
            if (!answer.body.empty()) response.set_content(answer.body, "text/plain; charset=utf-8");
        },
        RouteOptions{.body_limit = kDinkBodyLimit});
}

}  // namespace tickreel::server
