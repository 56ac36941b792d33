// The recording control routes: switching recording, pausing, holding the buffer and marking a moment.
#pragma once

#include <memory>
#include <string_view>

#include "buffer/buffer.h"
#include "buffer/kept.h"
#include "server/router.h"
#include "state/event_journal.h"
#include "state/marks.h"
#include "state/recording.h"

namespace tickreel::server {

struct RecordingParts {
    std::shared_ptr<state::TrayRefresh> tray_refresh;
    std::shared_ptr<buffer::IndexCell> buffer_index;
    kept::RuleParts rules;
};

// POST /api/recording, /api/pause, /api/hold and /api/bookmark.
void add_recording_routes(RouteTable& table, const RecordingParts& parts);

// Logs the mark with its source ("the viewer", "the tray", "the hotkey") and hands a bookmark event to
// the auto-save rules. It doesn't look at the recording state: callers that refuse while stopped check first.
void record_bookmark(const kept::RuleParts& rules, std::string_view source);

}  // namespace tickreel::server
