// The replay data document from outside as the bounded reader holds it: the top level, the clip header, the
// tick edges and the drawings read here, the states, the PvM block, the events and the clip's statistics by
// the record readers. Which values are usable is for the checks that follow.
#pragma once

#include <optional>
#include <string_view>

#include "import/records.h"

namespace tickreel::import {

struct RawClipHeader {
    Loose duration, kind, title, detail, icon, boss_key, kc, fight_secs, focus;
    Lenient<FightStats> stats;
};

struct RawTickEdges {
    LooseRows spans;
    LooseList edges;
};

struct RawDrawing {
    Loose id, ts, dur, tool, color, width;
    LooseRows points;
    Loose author;
};

struct RawReplayData {
    Loose v, app;
    Lenient<RawClipHeader> clip;
    RecordList<GameEvent> events;
    LooseRows ticks;
    Lenient<PlayerStates> states;
    Lenient<PvmBlock> pvm;
    Lenient<RawTickEdges> tick_edges;
    RecordList<RawDrawing> drawings;

    // The members of the top-level object, which the caller has entered.
    static Status deserialize(json::Reader& r, RawReplayData& out);
};

// One whole document under this thread's entry budget (the caller arms it): the record when the value is an
// object, nothing when it is any other value; only white space may follow.
Result<std::optional<RawReplayData>> read_raw_document(std::string_view text);

}  // namespace tickreel::import
