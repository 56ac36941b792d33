// The Sound settings' routes: the microphone list and the level meter.
#pragma once

#include <memory>

#include "capture/mic_meter.h"
#include "server/router.h"

namespace tickreel::server {

// GET /api/audio/mics, GET /api/audio/meter, POST /api/audio/meter/stop.
void add_audio_routes(RouteTable& table, std::shared_ptr<audio::MicMeter> meter);

}  // namespace tickreel::server
