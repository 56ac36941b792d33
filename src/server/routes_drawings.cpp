#include "server/routes_drawings.h"

#include <fmt/format.h>

#include "export/drawing_ops.h"
#include "json/reader.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "server/recordings_move.h"

namespace tickreel::server {

namespace {

drawings::DrawingsParts drawings_parts(const Subsystems& parts) {
    return {parts.drawings, parts.buffer_index, parts.kept_library};
}

// The saved replay's id when the query names one; the refusal already answered when "kept" is repeated.
std::optional<std::optional<std::string>> read_kept_id(const Call& call, httplib::Response& response) {
    if (query_key_count(call.http, "kept") > 1) {
        answer_text(response, 400,
                    fmt::format("Failed to deserialize query string: {}", json::duplicate_field("kept")));
        return std::nullopt;
    }
    if (!call.http.has_param("kept")) return std::optional<std::string>();
    return std::optional<std::string>(call.http.get_param_value("kept"));
}

void get_route(const Call& call, const Subsystems& parts, httplib::Response& response) {
    auto kept_id = read_kept_id(call, response);
    if (!kept_id) return;
    auto outcome = parts.jobs->run(
        [work = drawings_parts(parts), id = *kept_id] { return drawings::run_get_drawings_task(work, id); });
    if (!outcome) return answer_job_failure(response, outcome.error());
    if (!*outcome) return answer_refusal(response, outcome->error());
    answer_json_text(response, std::move(**outcome));
}

void post_route(const Call& call, const Subsystems& parts, httplib::Response& response) {
    auto kept_id = read_kept_id(call, response);
    if (!kept_id) return;
    auto body = read_json_body(call);
    if (!body) return answer_refusal(response, drawings::bad_ops_body());
    if (auto moving = parts.gate->refusal({state::Hold::moving})) return answer_refusal(response, *moving);
    auto outcome = parts.jobs->run([work = drawings_parts(parts), id = *kept_id, body = std::move(*body)] {
        return drawings::run_ops_task(work, id, body);
    });
    if (!outcome) return answer_job_failure(response, outcome.error());
    if (!*outcome) return answer_refusal(response, outcome->error());
    answer_json(response, {{"count", **outcome}});
}

Handler with_drawings(void (*route)(const Call&, const Subsystems&, httplib::Response&), const Subsystems& parts) {
    return [route, parts](const Call& call, httplib::Response& response) {
        if (!call.state || !parts.drawings) return answer_empty(response, 503);
        route(call, parts, response);
    };
}

}  // namespace

void add_drawings_routes(RouteTable& table, const Subsystems& parts) {
    table.get("/api/drawings", with_drawings(get_route, parts));
    table.post("/api/drawings", with_drawings(post_route, parts));
}

}  // namespace tickreel::server
