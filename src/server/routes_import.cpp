/*
 * Lets the page start an import from a pasted share link, follow it and steer it, and serves the
 * replay data of a saved replay. The import's state lives in the shared `Imports` object; the
 * handlers check the request, call it and turn its result into a response. Starting and accepting
 * answer 202 with the job, since the work goes on after the response. Declining, cancelling and
 * dismissing answer 204, and the page reads the job itself from the GET.
 */
#include "server/routes_import.h"

#include <fmt/format.h>

#include "base/fsutil.h"
#include "import/links.h"
#include "json/record_names.h"
#include "kept/kept_folders.h"
#include "kept/kept_names.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "state/core/log.h"

namespace tickreel::server {

namespace {

constexpr std::string_view kLinkShape = R"(Expected { "link": "<share link>" })";
constexpr std::string_view kIdShape = R"(Expected { "id": "<share id>" })";

// The one text field of a small request body, or none for anything the route refuses.
std::optional<std::string> text_field(const Call& call, std::string_view record, std::string_view key) {
    // Filled by the callback below. The field is marked required, so a body without it is refused
    // and an empty result stands for refusal.
    std::optional<std::string> text;
    const json::Field fields[] = {{key, true}};
    auto refusal = read_json_body(call, {record, fields}, [&](json::Reader& r, std::size_t) -> Status {
        auto value = json::read_text(r);
        if (!value) return std::unexpected(std::move(value.error()));
        text = std::move(*value);
        return {};
    });
    if (refusal) return std::nullopt;
    return text;
}

// The status is set after the body so that the caller's status stands, whatever `answer_json_text`
// put there.
void answer_job(httplib::Response& response, int status, const import::ImportJob& job) {
    answer_json_text(response, job.write_json());
    response.status = status;
}

// Fails in steps: 400 for the body, 503 when the site's address can't be had, 400 for a link that
// isn't a share link, then whatever refusal `start_import` gives.
void link_route(import::Imports& imports, const Call& call, httplib::Response& response) {
    auto link = text_field(call, json::record::LinkRequest, "link");
    if (!link) return answer_text(response, 400, kLinkShape);
    // Needed before parsing, because a link is judged against this base.
    auto base = import::site_base();
    if (!base) return answer_text(response, 503, base.error());
    auto id = import::parse_pasted_link(*link, *base);
    if (!id) {
        // Logs the cleaned form of the link instead of the text as pasted.
        state::write_log_line(
            fmt::format("Ignored a pasted link that isn't a share link ({})", import::clean_link_for_log(*link)));
        return answer_text(response, 400, "That isn't a share link");
    }
    auto started = imports.start_import(*id);
    if (!started) return answer_text(response, started.error().status, started.error().sentence);
    answer_job(response, 202, *started);
}

void accept_route(import::Imports& imports, const Call& call, httplib::Response& response) {
    auto id = text_field(call, json::record::IdRequest, "id");
    if (!id) return answer_text(response, 400, kIdShape);
    auto accepted = imports.accept(*id);
    if (!accepted) return answer_text(response, accepted.error().status, accepted.error().sentence);
    answer_job(response, 202, *accepted);
}

// Finds the folder under the library's lock and reads the file after letting go, so a slow disk
// doesn't hold up other users of the library.
void kept_replay_route(const kept::LibraryCell& library, const Call& call, httplib::Response& response) {
    const std::string id(call.param("id"));
    auto folder = library.with([&](const kept::KeptLibrary& l) -> std::optional<std::filesystem::path> {
        // The id comes from the URL and becomes part of a path, so it must be well formed and name
        // a known entry before it is joined to the folder.
        if (!kept::is_valid_id(id) || !kept::find_entry(l, id)) return std::nullopt;
        return l.folder / id;
    });
    if (!folder) return answer_empty(response, 404);
    auto bytes = fsutil::read_file(*folder / "replay.json");
    // Also covers an entry that has no replay.json, or one deleted since the lookup.
    if (!bytes) return answer_empty(response, 404);
    response.status = 200;
    // Keeps browsers from storing the replay data.
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::move(*bytes), "application/json; charset=utf-8");
}

}  // namespace

// The handlers copy the shared pointers, so the imports and the library live as long as the routes
// do.
void add_import_routes(RouteTable& table, std::shared_ptr<import::Imports> imports,
                       std::shared_ptr<kept::LibraryCell> library) {
    table.get("/api/import", [imports](const Call&, httplib::Response& response) {
        // With no job the body is the JSON word `null`, so the page can parse the answer either
        // way.
        auto job = imports->snapshot_job();
        answer_json_text(response, job ? job->write_json() : "null");
    });
    table.post("/api/import/link",
               [imports](const Call& call, httplib::Response& response) { link_route(*imports, call, response); });
    table.post("/api/import/accept",
               [imports](const Call& call, httplib::Response& response) { accept_route(*imports, call, response); });
    table.post("/api/import/decline", [imports](const Call& call, httplib::Response& response) {
        auto id = text_field(call, json::record::IdRequest, "id");
        if (!id) return answer_text(response, 400, kIdShape);
        // Nothing comes back from this call to the page: a well-formed id gets 204 whether or not
        // it matched a job.
        imports->decline(*id);
        answer_empty(response, 204);
    });
    // Takes no id, as do dismissing and the GET above: they act on whatever job there is.
    table.post("/api/import/cancel", [imports](const Call&, httplib::Response& response) {
        imports->cancel_import();
        answer_empty(response, 204);
    });
    table.post("/api/import/dismiss", [imports](const Call&, httplib::Response& response) {
        imports->dismiss();
        answer_empty(response, 204);
    });
    table.get("/api/kept/{id}/replay", [library](const Call& call, httplib::Response& response) {
        kept_replay_route(*library, call, response);
    });
}

}  // namespace tickreel::server
