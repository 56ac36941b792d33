/*
 * Answers requests about the RuneLite set-up and the setup guide, with the real work done on the
 * job pool. `handler` wraps each route function and gathers the request, the parts and the
 * response into a Context for that one call. A route that takes input checks it first and answers
 * 400 itself; after that answer_job runs the work and answers its outcome. The jobs capture copies
 * and shared pointers, not the Context.
 */
#include "server/routes_runelite.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "json/reader.h"
#include "platform/heap.h"
#include "runelite/check.h"
#include "runelite/dink_import.h"
#include "runelite/fix.h"
#include "runelite/folder_setting.h"
#include "runelite/plan.h"
#include "runelite/requests.h"
#include "server/answer.h"
#include "server/json_body.h"

namespace tickreel::server {

namespace {

// Holds references only, so it is valid just while the route function runs. A job should capture
// the members it needs rather than this.
struct Context {
    const Call& call;
    const RuneliteRouteParts& parts;
    httplib::Response& response;

    // Returns a reference into the shared set-up; the routes copy it into their jobs through the
    // init capture.
    const runelite::Machine& machine() const { return parts.setup->machine; }
};

// Answers the work's JSON, or its refusal as plain text.
template <typename Outcome>
void answer_outcome(const Context& c, const Outcome& outcome) {
    // A job that failed answers 500 with its error text. A job that ran but refused answers with
    // its own status and sentence.
    if (!outcome) return answer_text(c.response, 500, error_text(outcome.error()));
    if (!*outcome) return answer_text(c.response, outcome->error().status, outcome->error().sentence);
    answer_json(c.response, **outcome);
}

// Runs `work` on the routes' job pool and answers it. RuneLite's files may list many thousands of profiles,
// whose reading and answer take many small blocks: once they are freed the heap gives their pages back.
template <typename Work>
void answer_job(const Context& c, Work work) {
    // The outcome is a temporary that is destroyed at the end of this statement. Keeping it in a
    // local variable would leave its blocks in use during the call below, which could then give
    // back less.
    answer_outcome(c, c.parts.jobs->run(std::move(work)));
    platform::give_back_free_memory();
}

std::expected<std::optional<std::int64_t>, std::string> profile_query(const Call& call) {
    std::vector<std::string> values;
    // Repeats are refused before the value is read, since get_param_value would quietly settle on
    // one of them.
    if (query_key_count(call.http, "profile") > 1) return std::unexpected("duplicate field `profile`");
    if (call.http.has_param("profile")) values.push_back(call.http.get_param_value("profile"));
    // The list holds one value or none, so a missing "profile" reaches the reader as an empty
    // list.
    return runelite::read_profile_query(values);
}

std::optional<runelite::FixRequest> fix_request(const Call& call) {
    // A wrong content type and an unreadable body both come out as nullopt, so the callers answer
    // the two with the same sentence.
    if (!is_json_content_type(call.http.get_header_value("Content-Type"))) return std::nullopt;
    auto request = runelite::read_fix_request(call.body);
    if (!request) return std::nullopt;
    return std::move(*request);
}

void folder_route(const Context& c) {
    // The return type is spelled out so that plain JSON is wrapped as a success; answer_outcome
    // needs an outcome it can test and unwrap.
    answer_job(c, [state = c.parts.state, machine = c.machine()]() -> std::expected<nlohmann::json, Refusal> {
        return runelite::folder_json(*state, runelite::folder_now(*state, machine));
    });
}

void set_folder_route(const Context& c) {
    auto body = json::parse(c.call.body);
    std::optional<std::string> path;
    bool readable = body && body->is_object();
    if (readable) {
        // A missing "path" and a null both leave `path` empty and go on to the job. A string is
        // taken as the folder, and any other type, such as 5, makes the body unreadable.
        auto it = body->find("path");
        if (it != body->end() && it->is_string()) {
            path = it->get<std::string>();
        } else if (it != body->end() && !it->is_null()) {
            readable = false;
        }
    }
    if (!readable) return answer_text(c.response, 400, "Expected { \"path\": <folder> | null }");
    answer_job(c, [state = c.parts.state, machine = c.machine(), path] {
        return runelite::set_folder(*state, machine, path);
    });
}

void check_route(const Context& c) {
    // An absent profile is no error: `asked` is then whatever the reader made of the empty list.
    auto profile = profile_query(c.call);
    if (!profile) return answer_text(c.response, 400, "Failed to deserialize query string: " + profile.error());
    answer_job(
        c,
        [state = c.parts.state, machine = c.machine(), asked = *profile]() -> std::expected<nlohmann::json, Refusal> {
            return runelite::check_json(*state, machine, asked);
        });
}

void plan_route(const Context& c) {
    // Plan and fix read their body through the same function, so a request accepted by one is
    // accepted by the other. The plan is given neither the clock nor the settings files.
    auto request = fix_request(c.call);
    if (!request) return answer_text(c.response, 400, runelite::kFixRequestRefused);
    answer_job(c, [state = c.parts.state, machine = c.machine(), request = *request] {
        return runelite::plan_json(*state, machine, request.profile, request.options);
    });
}

void fix_route(const Context& c) {
    auto request = fix_request(c.call);
    if (!request) return answer_text(c.response, 400, runelite::kFixRequestRefused);
    // The captured shared pointers keep the state and the set-up alive while the job uses them,
    // and `files` is made afresh for each fix.
    answer_job(c, [state = c.parts.state, setup = c.parts.setup, clock = c.parts.clock, request = *request] {
        runelite_setup::SettingsFiles files;
        return runelite::fix_route({*state, *setup, *clock, files}, request);
    });
}

void undo_route(const Context& c) {
    std::optional<std::int64_t> profile;
    // Readability has its own flag because an empty `profile` is also a value the job can be
    // given, so it can't stand for a refusal.
    bool readable = is_json_content_type(c.call.http.get_header_value("Content-Type"));
    if (readable) {
        auto body = runelite::read_profile_body(c.call.body);
        readable = body.has_value();
        if (readable) profile = *body;
    }
    if (!readable) return answer_text(c.response, 400, runelite::kUndoRequestRefused);
    // `profile` is captured by value, as the local is gone once the route returns.
    answer_job(c, [state = c.parts.state, setup = c.parts.setup, clock = c.parts.clock, profile] {
        runelite_setup::SettingsFiles files;
        return runelite::undo_route({*state, *setup, *clock, files}, profile);
    });
}

void dink_import_route(const Context& c) {
    auto profile = profile_query(c.call);
    if (!profile) return answer_text(c.response, 400, "Failed to deserialize query string: " + profile.error());
    answer_job(c, [state = c.parts.state, machine = c.machine(), asked = *profile] {
        return runelite::dink_import_json(*state, machine, asked);
    });
}

void guide_status_route(const Context& c) {
    answer_job(c,
               [state = c.parts.state, machine = c.machine(),
                heard = c.parts.heard_from]() -> std::expected<nlohmann::json, Refusal> {
                   // `heard` is shared rather than copied, so the job sees the sources as they
                   // stand when it runs.
                   return wizard::guide_status_json(wizard::guide_status(*state, machine, *heard));
               });
}

void finish_guide_route(const Context& c) {
    std::optional<runelite::DoneRequest> request;
    if (is_json_content_type(c.call.http.get_header_value("Content-Type")))
        if (auto read = runelite::read_done_request(c.call.body)) request = std::move(*read);
    if (!request) return answer_text(c.response, 400, runelite::kDoneRequestRefused);
    // A readable request can still be refused for its close action, with a sentence of its own.
    // Both refusals come before the job, so the guide isn't finished by a request that gets a 400.
    if (auto refusal = wizard::close_action_refusal(*request)) return answer_text(c.response, 400, *refusal);
    answer_job(
        c,
        [state = c.parts.state, guide = c.parts.guide, request = *request]() -> std::expected<nlohmann::json, Refusal> {
            // The start-at-login switch may be unset and is handed on as it is.
            return wizard::finish_guide(*state, {*guide.tray, guide.autostart}, request);
        });
}

using Route = void (*)(const Context&);

// Copies the parts and a plain function pointer into the handler. The Context built on each call
// refers to that copy and ends with the call.
Handler handler(const RuneliteRouteParts& parts, Route route) {
    return [parts, route](const Call& call, httplib::Response& response) { route({call, parts, response}); };
}

}  // namespace

void add_runelite_routes(RouteTable& table, RuneliteRouteParts parts) {
    table.get("/api/runelite", handler(parts, folder_route));
    table.post("/api/runelite/folder", handler(parts, set_folder_route));
    table.get("/api/runelite/check", handler(parts, check_route));
    table.post("/api/runelite/plan", handler(parts, plan_route));
    table.post("/api/runelite/fix", handler(parts, fix_route));
    table.post("/api/runelite/undo", handler(parts, undo_route));
    table.get("/api/runelite/dink-import", handler(parts, dink_import_route));
    table.get("/api/setup-wizard", handler(parts, guide_status_route));
    table.post("/api/setup-wizard", handler(parts, finish_guide_route));
}

}  // namespace tickreel::server
