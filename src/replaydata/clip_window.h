// The first stage of a clip's document: its length checked, the events it can need (the buffer's around
// it, or its saved replay's), the player's state from before it carried in as seeds, and the split into
// tick rows, state tracks and other events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "replaydata/event_split.h"
#include "replaydata/writer_parts.h"
#include "kept/kept_library.h"

namespace tickreel::replaydata {

struct ClipDataRequest {
    std::optional<std::int64_t> focus;
    std::string title;
    std::optional<std::string> kept_id;  // the saved replay the clip was cut from
    std::int64_t start_ms = 0;
    double duration_secs = 0;
};

struct ClipWindow {
    std::int64_t start = 0;   // S
    std::int64_t length = 0;  // L, ms
    std::int64_t end = 0;     // E
    std::optional<kept::FoundKept> kept;
    std::vector<Value> source;  // sorted by time
    ReplayTracks split;
};

// The source events with the seeds carried in, sorted: what reaches the document's sections.
std::vector<Value> window_list(const std::vector<Value>& source, std::int64_t start, std::int64_t end);

// Fails with "it's {} s long; …", "its saved replay isn't in the library any more" or "its saved replay's
// events can't be read".
Result<ClipWindow> clip_window(const WriterParts& parts, const ClipDataRequest& request);

}  // namespace tickreel::replaydata
