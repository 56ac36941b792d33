// The recording control routes: switching recording, pausing, holding the buffer and marking a moment.
#pragma once

#include <memory>
#include <string_view>

#include "buffer/buffer.h"
#include "server/router.h"
#include "state/app_state.h"
#include "state/storage/game_events.h"
#include "state/recording.h"

namespace tickreel::server {

struct RecordingParts {
    std::shared_ptr<state::AppState> state;  // holds the recording state the routes switch
    std::shared_ptr<state::TrayRefresh> tray_refresh;
    std::shared_ptr<buffer::IndexCell> buffer_index;
    std::shared_ptr<const storage::GameEvents> events;
};

// POST /api/recording, /api/pause, /api/hold and /api/bookmark.
void add_recording_routes(RouteTable& table, const RecordingParts& parts);

// Logs the mark with its source ("the viewer", "the tray", "the hotkey") and records a bookmark event;
// answers what the journal did with it. It doesn't look at the recording state: callers that refuse while
// stopped check first.
storage::Appended record_bookmark(const storage::GameEvents& events, std::string_view source);

}  // namespace tickreel::server
