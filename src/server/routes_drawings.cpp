/*
 * Reads and changes drawings, either the buffer's or those of a saved replay named in the query.
 * Both handlers settle that name first, then run the drawings work on the job pool and answer with
 * what it returns. Only the change asks the gate, so drawings can still be read during a
 * recordings move.
 */
#include "server/routes_drawings.h"

#include <fmt/format.h>

#include "drawings/drawing_ops.h"
#include "json/reader.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "server/recordings_move.h"

namespace tickreel::server {

namespace {

// The saved replay's id when the query names one; the refusal already answered when "kept" is repeated.
std::optional<std::optional<std::string>> read_kept_id(const Call& call, httplib::Response& response) {
    // An empty outer optional means the response is already filled and the caller must just
    // return. An empty inner one means no replay was named, which is not the same as `?kept=`, an
    // empty name.
    if (query_key_count(call.http, "kept") > 1) {
        answer_text(response, 400,
                    fmt::format("Failed to deserialize query string: {}", json::duplicate_field("kept")));
        return std::nullopt;
    }
    if (!call.http.has_param("kept")) return std::optional<std::string>();
    return std::optional<std::string>(call.http.get_param_value("kept"));
}

void get_route(const Call& call, const DrawingsRouteParts& parts, httplib::Response& response) {
    auto kept_id = read_kept_id(call, response);
    if (!kept_id) return;
    auto outcome =
        parts.jobs->run([work = parts.work, id = *kept_id] { return drawings::run_get_drawings_task(work, id); });
    // First the job's own failure, then the refusal the drawings work gave; the text itself is
    // under both layers.
    if (!outcome) return answer_job_failure(response, outcome.error());
    if (!*outcome) return answer_refusal(response, outcome->error());
    answer_json_text(response, std::move(**outcome));
}

void post_route(const Call& call, const DrawingsRouteParts& parts, httplib::Response& response) {
    auto kept_id = read_kept_id(call, response);
    if (!kept_id) return;
    auto body = read_json_body(call);
    // Whatever made the body unreadable, the answer is the one refusal the drawings code has for
    // it.
    if (!body) return answer_refusal(response, drawings::bad_ops_body());
    // Asked after the body is read and just before the job starts, so a bad body is reported as
    // such even during a move.
    if (auto moving = parts.gate->refusal({state::Hold::moving})) return answer_refusal(response, *moving);
    auto outcome = parts.jobs->run(
        [work = parts.work, id = *kept_id, body = std::move(*body)] { return drawings::run_ops_task(work, id, body); });
    if (!outcome) return answer_job_failure(response, outcome.error());
    if (!*outcome) return answer_refusal(response, outcome->error());
    answer_json(response, {{"count", **outcome}});
}

}  // namespace

void add_drawings_routes(RouteTable& table, DrawingsRouteParts parts) {
    table.get("/api/drawings",
              [parts](const Call& call, httplib::Response& response) { get_route(call, parts, response); });
    table.post("/api/drawings",
               [parts](const Call& call, httplib::Response& response) { post_route(call, parts, response); });
}

}  // namespace tickreel::server
