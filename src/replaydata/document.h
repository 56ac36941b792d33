// The replay data document of a clip: its header, events, tick rows, player states, PvM panels and
// drawings, every time in ms from the clip's start and every section through its reader.
#pragma once

#include <cstdint>

#include "replaydata/clip_window.h"

namespace tickreel::replaydata {

inline constexpr const char* kAppVersion = "1.7.1";

struct BuiltDocument {
    Value document;
    std::uint64_t skipped = 0;  // entries the format can't hold, left out
};

// The error's message is the reason for the log line: a length, a saved replay gone, or a list over its cap.
Result<BuiltDocument> build_document(const WriterParts& parts, const ClipDataRequest& request, std::int64_t now);

// The sections of a split window, each read through its rules.
Result<Value> read_events(ReadContext& ctx, std::span<const Value> events);
Result<Value> read_tick_rows(ReadContext& ctx, std::span<const Value> rows);
Result<Value> read_states(ReadContext& ctx, const Value& states);

}  // namespace tickreel::replaydata
