/*
 * Changes the recording state, holds the buffer and marks moments when the viewer asks. The two
 * state routes read their body first and then both end in state::set_recording, so a request that
 * can't be read changes nothing. Success is a 204 without a body. record_bookmark also serves
 * callers outside these routes.
 */
#include "server/routes_recording.h"

#include <array>

#include <fmt/format.h>

#include "json/record_names.h"
#include "server/answer.h"
#include "server/json_body.h"
#include "server/timeline.h"
#include "state/core/helpers.h"
#include "state/core/log.h"

namespace tickreel::server {

namespace {

constexpr std::string_view kFromViewer = "the viewer";
constexpr std::string_view kExpectedState = R"(Expected { "state": "recording" | "paused" | "stopped" })";

// A one-field request: the field of an object, or the one value of an array.
const nlohmann::json* single_field(const nlohmann::json& body, const char* key) {
    if (body.is_object()) {
        auto found = body.find(key);
        return found == body.end() ? nullptr : &*found;
    }
    // An array counts only with exactly one element: ["paused"] reads like {"state": "paused"},
    // while [] or a longer array gives null.
    if (body.is_array() && body.size() == 1) return &body[0];
    return nullptr;
}

std::optional<state::RecordingState> asked_state(const Call& call) {
    auto body = read_json_body(call);
    if (!body) return std::nullopt;
    // `value` points into `body`, so the body has to stay in scope until the text has been read.
    const auto* value = single_field(*body, "state");
    // The type is checked first because get_ref throws on a value that isn't a string.
    if (!value || !value->is_string()) return std::nullopt;
    return state::recording_state_from_text(value->get_ref<const std::string&>());
}

void switch_recording(const Call& call, const RecordingParts& parts, httplib::Response& response) {
    auto asked = asked_state(call);
    if (!asked) return answer_text(response, 400, kExpectedState);
    state::set_recording(*parts.state, *parts.tray_refresh, *asked, kFromViewer);
    answer_empty(response, 204);
}

constexpr std::array<json::Field, 1> kPauseFields{{{"paused", true}}};

void pause(const Call& call, const RecordingParts& parts, httplib::Response& response) {
    bool paused = false;
    // The field table has a single entry, so the callback ignores the index it is given and reads
    // straight into `paused`.
    auto refusal = read_json_body(call, {json::record::PauseRequest, kPauseFields},
                                  [&](json::Reader& r, std::size_t) { return json::assign(json::read_boolean(r), paused); });
    if (refusal) return answer_refusal(response, *refusal);
    // False asks for Recording whatever the state was before. Stopped can't be asked for here,
    // only through /api/recording.
    const auto target = paused ? state::RecordingState::Paused : state::RecordingState::Recording;
    state::set_recording(*parts.state, *parts.tray_refresh, target, kFromViewer);
    answer_empty(response, 204);
}

}  // namespace

storage::Appended record_bookmark(const storage::GameEvents& events, std::string_view source) {
    // The line is logged before the event is recorded, so it appears even when the journal doesn't
    // take the event.
    state::write_log_line(fmt::format("Marked this moment from {}", source));
    // `source` reaches the log only; the event carries "app" whoever asked.
    return events.record_event({{"type", "bookmark"}, {"ts", events.clock().wall_ms()}, {"source", "app"}});
}

void add_recording_routes(RouteTable& table, const RecordingParts& parts) {
    table.post("/api/recording",
               [parts](const Call& call, httplib::Response& response) { switch_recording(call, parts, response); });
    table.post("/api/pause", [parts](const Call& call, httplib::Response& response) { pause(call, parts, response); });
    // The request isn't looked at, so a body makes no difference.
    table.post("/api/hold", [index = parts.buffer_index](const Call&, httplib::Response& response) {
        index->with([](buffer::BufferIndex& i) { i.hold_for(); });
        answer_empty(response, 204);
    });
    table.post("/api/bookmark", [parts](const Call&, httplib::Response& response) {
        const auto appended = record_bookmark(*parts.events, kFromViewer);
        // A bookmark the journal couldn't write is answered with the storage's own status and text
        // instead of the 204.
        if (auto unwritten = storage::unwritten_refusal(*parts.events, appended))
            return answer_text(response, unwritten->status, unwritten->body);
        answer_empty(response, 204);
    });
}

}  // namespace tickreel::server
