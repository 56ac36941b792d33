/*
 * Lets the viewer read and set starting at login, and collect requests that were left for it as
 * flags in the application state. The login part only passes calls to the shell's hooks and has an
 * answer ready for when they are unset. The flags are taken by the request that reads them, so one
 * request is seen once.
 */
#include "server/routes_shell.h"

#include <array>

#include "json/record_names.h"
#include "server/answer.h"
#include "server/json_body.h"

namespace tickreel::server {

namespace {

// A hook's body is finished JSON text at status 200 and a plain sentence at any other status, so
// the two are sent differently.
void answer_shell(httplib::Response& response, const StatusAnswer& answer) {
    if (answer.status == 200) return answer_json_text(response, answer.body);
    answer_text(response, answer.status, answer.body);
}

constexpr std::array<json::Field, 1> kAnswerFields{{{"enabled", true}}};

void post_autostart(const Call& call, const ShellHooks& hooks, httplib::Response& response) {
    bool enabled = false;
    auto refusal = read_json_body(call, {json::record::AnswerRequest, kAnswerFields},
                                  [&](json::Reader& r, std::size_t) { return json::assign(json::read_boolean(r), enabled); });
    if (refusal) return answer_refusal(response, *refusal);
    // An unset std::function throws when called, so it is tested first. The body was read before
    // this, so a bad one is refused even without a shell.
    if (!hooks.autostart_answer) return answer_text(response, 503, "Starting at login can't be set from here");
    answer_shell(response, hooks.autostart_answer(enabled));
}

void add_asked_route(RouteTable& table, const char* path, std::shared_ptr<state::AppState> state,
                     std::atomic<bool> state::AppState::*flag) {
    table.post(path, [state = std::move(state), flag](const Call&, httplib::Response& response) {
        // exchange reads and clears in one step, so of two requests arriving together only one
        // gets true, and a flag set just afterwards stays for the next.
        answer_json(response, {{"asked", ((*state).*flag).exchange(false)}});
    });
}

}  // namespace

void add_shell_routes(RouteTable& table, std::shared_ptr<state::AppState> state, ShellHooks hooks) {
    table.get("/api/autostart", [hooks](const Call&, httplib::Response& response) {
        if (!hooks.autostart_state) return answer_json(response, {{"ask", false}, {"enabled", nullptr}});
        answer_shell(response, hooks.autostart_state());
    });
    table.post("/api/autostart",
               [hooks](const Call& call, httplib::Response& response) { post_autostart(call, hooks, response); });
    add_asked_route(table, "/api/feedback/asked", state, &state::AppState::feedback_asked);
    add_asked_route(table, "/api/update/asked", std::move(state), &state::AppState::update_asked);
}

}  // namespace tickreel::server
