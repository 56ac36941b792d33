/*
 * Turns found edges and spans into the viewer's JSON. Edges are rounded and repeats dropped; span
 * ends aren't rounded here.
 */
#include "ticks/answer.h"

#include <cmath>

#include "json/value.h"

namespace tickreel::ticks {

double answer_edge(double t) { return std::ceil((t + 0.0005) * 1000.0) / 1000.0; }

nlohmann::json tick_edges_answer(const TickEdges& found) {
    std::vector<double> edges;
    for (double t : found.edges) {
        const double e = answer_edge(t);
        // Rounding can make neighbours equal: 1.2341 and 1.2344 both become 1.235, which is sent
        // once. Just the last one is compared, so this counts on ascending edges.
        if (edges.empty() || edges.back() != e) edges.push_back(e);
    }
    nlohmann::json spans = nlohmann::json::array();
    for (const auto& s : found.spans) {
        spans.push_back(
            {{"calibrated", s.calibrated}, {"from", json_value::from_f64(s.from)}, {"to", json_value::from_f64(s.to)}});
    }
    return {{"calibrated", found.region.has_value()},
            {"edges", json_value::from_f64_list(edges)},
            {"region", Region::to_value(found.region)},
            {"spans", std::move(spans)}};
}

}  // namespace tickreel::ticks
