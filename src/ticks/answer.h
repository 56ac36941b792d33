// The tick-edges route's answer: {calibrated, edges, region, spans}, edges rounded up to whole ms.
#pragma once

#include <nlohmann/json.hpp>

#include "ticks/edges.h"

namespace tickreel::ticks {

// An edge as the viewer gets it: ceil((t + 0.0005) × 1000) / 1000, so that seeking to it lands on
// the edge's own picture.
double answer_edge(double t);

nlohmann::json tick_edges_answer(const TickEdges& found);

}  // namespace tickreel::ticks
