// The Sound settings' routes: the microphone list and the level meter.
#pragma once

#include <memory>

#include "capture/mic_meter.h"
#include "server/router.h"
#include "state/app_state.h"

namespace tickreel::server {

// GET /api/audio/mics, GET /api/audio/meter, POST /api/audio/meter/stop. The microphone in use is `state`'s setting.
void add_audio_routes(RouteTable& table, std::shared_ptr<const state::AppState> state,
                      std::shared_ptr<audio::MicMeter> meter);

}  // namespace tickreel::server
