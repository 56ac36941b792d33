/*
 * Answers the viewer's sharing requests: starting, following and cancelling a share, asking for
 * limits, sound and fit, and listing, opening or deleting the links already made. A handler reads
 * its input, refuses what it can't use with a status, and then does its work, with the file and
 * service work run through the job pool. Most jobs give a result in two layers: the outer one
 * tells whether the job ran, the inner one what the work itself decided, so the outer must be
 * tested before the inner is opened. Listing, opening and deleting share one list of links, read
 * as of the share service's own clock.
 */
#include "server/routes_share.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/launcher.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "server/query_fields.h"
#include "share/checks.h"
#include "share/fit.h"
#include "share/job.h"
#include "share/service.h"
#include "state/folders/folder_cell.h"
#include "state/core/log.h"

namespace tickreel::server {

namespace {

// Both the start and the sound route answer with this, so it names just the one field that both
// need.
constexpr std::string_view kBadBody = R"(Expected { "path": <a saved clip or exported MP4> })";
constexpr std::string_view kNotListed = "That link isn't in this PC's list (it may have expired already)";

// The start body as sent: "voices" and "allSound" may be missing or null.
struct StartBody {
    std::string path;
    std::optional<std::vector<std::string>> voices;
    std::optional<bool> all_sound;
};

// The reader matches the body's keys against this table; a key and its member may differ in
// spelling, as "allSound" and all_sound do.
constexpr std::tuple kStartFields{json_text::Field{"path", &StartBody::path, json_text::required},
                                  json_text::Field{"voices", &StartBody::voices},
                                  json_text::Field{"allSound", &StartBody::all_sound}};

// A refusal's details are dropped here, and the caller answers kBadBody instead. Fields left out
// get defaults: { "path": "a.mp4" } becomes a request for a.mp4 with an empty voices list and
// all_sound false.
std::optional<share::StartRequest> read_start_request(const Call& call) {
    StartBody body;
    if (read_json_body(call, "StartRequest", body, kStartFields)) return std::nullopt;
    return share::StartRequest{std::move(body.path), body.voices.value_or(std::vector<std::string>{}),
                               body.all_sound.value_or(false)};
}

// Reads the body through a callback that is handed the reader at a field's value. The field's
// index goes unnamed because the table has one entry, so there is nothing to tell apart.
std::optional<std::string> read_sound_request(const Call& call) {
    static constexpr json::Field fields[] = {{"path", true}};
    std::string path;
    auto refusal = read_json_body(call, {"SoundRequest", fields}, [&](json::Reader& r, std::size_t) -> Status {
        return json::assign(json::read_text(r), path);
    });
    if (refusal) return std::nullopt;
    return path;
}

// Answers 202 with the new share's id. The job borrows parts and the request by reference, which
// holds because run comes back with the result while both are still alive.
void start_route(const share::ShareParts& parts, JobPool& jobs, const Call& call, httplib::Response& response) {
    const auto request = read_start_request(call);
    if (!request) return answer_text(response, 400, kBadBody);
    // The start may ask the share service for its limits first.
    const auto started = jobs.run([&parts, &request] { return share::start_share(parts, *request); });
    // A failed job is answered first; only then may *started be opened, whose error is
    // start_share's own refusal with its status and sentence.
    if (!started) return answer_job_failure(response, started.error());
    if (!*started) return answer_text(response, started->error().status, started->error().sentence);
    answer_json(response, nlohmann::json{{"id", **started}}, 202);
}

// Checks the path against the clips folder before any job is started, so a path that fails costs
// no place in the pool and gets 400. What goes wrong after that is a 422.
void sound_route(const share::ShareParts& parts, JobPool& jobs, const Call& call, httplib::Response& response) {
    const auto path = read_sound_request(call);
    if (!path) return answer_text(response, 400, kBadBody);
    const auto checked = share::check_share_path(folders::read_folder(parts.state->clips_dir), *path);
    if (!checked) return answer_text(response, 400, checked.error());
    // The job gets its own copy of the path that the check handed back, not the text from the
    // body.
    auto kind = jobs.run([&parts, file = checked->path] { return share::check_sound_kind(parts.sound, file); });
    // Unlike the other routes here, a failed job doesn't go through answer_job_failure: both
    // layers end in 422 with their text.
    if (!kind) return answer_text(response, 422, error_text(kind.error()));
    if (!*kind) return answer_text(response, 422, kind->error());
    answer_json_text(response, share::sound_answer_text(**kind));
}

// write_limits is called inside an object that is already open, so the braces around its members
// have to be written here.
std::string limits_text(const export_::ShareLimits& limits) {
    json::TextWriter w;
    w.begin_object();
    share::write_limits(w, limits);
    w.end_object();
    return w.take();
}

// The job's result has a single layer here, so one test is enough before the limits are written.
void limits_route(const share::ShareParts& parts, JobPool& jobs, httplib::Response& response) {
    auto limits = jobs.run([&parts] { return share::ask_limits(*parts.share, *parts.state); });
    if (!limits) return answer_job_failure(response, limits.error());
    answer_json_text(response, limits_text(*limits));
}

void list_route(const share::ShareParts& parts, httplib::Response& response) {
    auto links = parts.share->links().list_links(parts.share->clock().wall_ms());
    // Newest first. The sort is stable so that links made at the same time keep the list's order:
    // created times 5, 9, 5 come out as 9, 5, 5 with the two fives in their earlier order.
    std::stable_sort(links.begin(), links.end(),
                     [](const share::Link& a, const share::Link& b) { return a.created > b.created; });
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& link : links) rows.push_back(share::copy_share_row(link).to_value());
    answer_json(response, nlohmann::json{{"links", std::move(rows)}});
}

// Finds a link by id in the list as it stands now, for both opening and deleting, so neither acts
// on an id the list doesn't give. The link is returned as a copy because the list read here ends
// with the call.
std::optional<share::Link> listed_link(const share::ShareParts& parts, std::string_view id) {
    const auto links = parts.share->links().list_links(parts.share->clock().wall_ms());
    const auto found = std::ranges::find_if(links, [id](const share::Link& link) { return link.id == id; });
    if (found == links.end()) return std::nullopt;
    return *found;
}

// Deletes through delete_link first and takes the link off this PC's list only after that
// succeeded. In the other order, a failed deletion would leave a link the viewer could no longer
// find to try again.
void delete_route(const share::ShareParts& parts, JobPool& jobs, const Call& call, httplib::Response& response) {
    const auto link = listed_link(parts, call.param("id"));
    if (!link) return answer_text(response, 404, kNotListed);
    auto failed = jobs.run([&link] { return share::delete_link(*link); });
    if (!failed) return answer_job_failure(response, failed.error());
    // The test is the reverse of the other routes': a value inside the job's result is the
    // sentence saying why the deletion failed, and an empty one means success.
    if (*failed) return answer_text(response, 502, **failed);
    parts.share->links().remove_link(link->id);
    state::write_log_line(fmt::format("Deleted the share link {}", link->id));
    answer_json(response, nlohmann::json{{"deleted", true}});
}

// Answers with bare statuses: 404 for an id not listed, 400 for a url it won't pass on, 500 when
// the desktop couldn't open it and 204 when it did.
void open_route(const share::ShareParts& parts, const Call& call, httplib::Response& response) {
    const auto link = listed_link(parts, call.param("id"));
    if (!link) return answer_empty(response, 404);
    // The url goes onto a command line.
    if (!link->url.starts_with("https://") || link->url.find('"') != std::string::npos) {
        // A quotation mark could end a quoted argument early, and a url of another scheme could
        // start something other than a web page.
        return answer_empty(response, 400);
    }
    const auto opened = platform::open_with_desktop(link->url);
    // The reason goes to the log because the 500 answer has no body to carry it.
    if (!opened) state::write_log_line(fmt::format("Couldn't open the share link: {}", error_text(opened.error())));
    answer_empty(response, opened ? 204 : 500);
}

void fit_route(const ShareRouteParts& parts, const Call& call, httplib::Response& response) {
    const auto query = read_snapshot_range_query(call, "start", "end");
    if (!query) return answer_query_refusal(response, query.error());
    // The snapshot and the limits are handed over as functions, looked up when the task calls
    // them, while FFmpeg's path is read now. A missing path isn't refused here but passed on to
    // the task.
    share::FitParts fitting{[snapshots = parts.snapshots](std::uint64_t id) { return snapshots->find_snapshot(id); },
                            parts.ffmpeg->ffmpeg_path(),
                            [share = parts.share->share] { return share->get_share_limits(); }};
    auto fitted = parts.jobs->run([&fitting, q = share::FitQuery{query->snapshot, query->from, query->to}] {
        return share::run_fit_task(fitting, q);
    });
    if (!fitted) return answer_job_failure(response, fitted.error());
    if (!*fitted) return answer_text(response, fitted->error().status, fitted->error().sentence);
    answer_json_text(response, share::fit_answer_text(**fitted));
}

}  // namespace

// Each handler that captures parts holds its own copy of the shared pointers, so what they point
// at lives as long as the route does, whatever the caller does with its own.
void add_share_routes(RouteTable& table, const ShareRouteParts& parts) {
    table.post("/api/share/start", [parts](const Call& call, httplib::Response& response) {
        start_route(*parts.share, *parts.jobs, call, response);
    });
    table.get("/api/share/status", [parts](const Call&, httplib::Response& response) {
        answer_json(response, share::write_share_status(*parts.share->share, *parts.share->state));
    });
    table.post("/api/share/cancel", [parts](const Call&, httplib::Response& response) {
        // What cancel gives back isn't looked at, so the answer is 204 whether or not a share was
        // under way.
        parts.share->share->jobs().cancel();
        answer_empty(response, 204);
    });
    table.post("/api/share/limits", [parts](const Call&, httplib::Response& response) {
        limits_route(*parts.share, *parts.jobs, response);
    });
    table.post("/api/share/sound", [parts](const Call& call, httplib::Response& response) {
        sound_route(*parts.share, *parts.jobs, call, response);
    });
    table.get("/api/share/fit",
              [parts](const Call& call, httplib::Response& response) { fit_route(parts, call, response); });
    table.get("/api/shares", [parts](const Call&, httplib::Response& response) { list_route(*parts.share, response); });
    table.post("/api/shares/{id}/delete", [parts](const Call& call, httplib::Response& response) {
        delete_route(*parts.share, *parts.jobs, call, response);
    });
    table.post("/api/shares/{id}/open",
               [parts](const Call& call, httplib::Response& response) { open_route(*parts.share, call, response); });
}

}  // namespace tickreel::server
