// The moments panel of a replay data document: each fight's big hits, close calls and gaps, with the rules
// that picked them.
#pragma once

#include "replaydata/filters.h"

namespace tickreel::replaydata {

ReadResult read_moment_fights(ReadContext& ctx, const Value& v);
ReadResult read_moments(ReadContext& ctx, const Value& v);

}  // namespace tickreel::replaydata
