/*
 * Answers the microphone list, a level reading and the request to stop the meter. The two meter
 * routes share one meter object, while the list is built afresh from the current settings on each
 * request.
 */
#include "server/routes_audio.h"

#include <fmt/format.h>

#include "base/text.h"
#include "server/answer.h"
#include "state/app_state.h"

namespace tickreel::server {

namespace {

constexpr std::size_t kLongestId = 512;

void list_mics(const state::AppState& state, httplib::Response& response) {
    auto mics = audio::list_microphones(state::read_settings(state).mic_device);
    if (!mics) {
        answer_text(response, 500, fmt::format("Can't list the microphones: {}", error_text(mics.error())));
        return;
    }
    response.status = 200;
    response.set_content(audio::mics_json(*mics), "application/json");
}

void read_meter(const Call& call, audio::MicMeter& meter, httplib::Response& response) {
    std::optional<std::string> device;
    if (call.http.has_param("device")) {
        const std::string value = call.http.get_param_value("device");
        const auto trimmed = text::trim(value);
        // Counted after trimming and in Unicode scalars, not bytes, so an id of 512 accented
        // letters passes and one of 513 is refused.
        if (text::count_scalars(trimmed) > kLongestId) {
            answer_text(response, 400, "That isn't a microphone's id");
            return;
        }
        // A blank `device` is treated like an absent one: the meter receives no id.
        if (!trimmed.empty()) device = std::string(trimmed);
    }
    answer_json(response, meter.read_meter(device));
}

}  // namespace

// The handlers hold shared pointers, so the state and the meter live at least as long as the
// table's handlers do.
void add_audio_routes(RouteTable& table, std::shared_ptr<const state::AppState> state,
                      std::shared_ptr<audio::MicMeter> meter) {
    table.get("/api/audio/mics", [state](const Call&, httplib::Response& response) { list_mics(*state, response); });
    table.get("/api/audio/meter",
              [meter](const Call& call, httplib::Response& response) { read_meter(call, *meter, response); });
    table.post("/api/audio/meter/stop", [meter](const Call&, httplib::Response& response) {
        meter->stop();
        answer_empty(response, 204);
    });
}

}  // namespace tickreel::server
