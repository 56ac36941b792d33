/*
 * Pins the exact JSON text of tick_edges_answer, key order included.
 */
#include <gtest/gtest.h>

#include "json/writer.h"
#include "ticks/answer.h"

namespace tickreel::ticks {
namespace {

TEST(TickEdgesAnswer, RoundsEdgesUpToWholeMillisecondsOnce) {
    TickEdges found;
    found.region = Region{10, 20, 30, 40};
    // 2.0 moves on to 2.001, while 12.3441 and 12.3443 both become 12.345, listed once. Span ends
    // stay unrounded.
    found.edges = {2.0, 12.3441, 12.3443};
    found.spans = {{0.5, 1.5, false}, {1.5, 20.0, true}};
    EXPECT_EQ(json::dump(tick_edges_answer(found)),
              R"({"calibrated":true,"edges":[2.001,12.345],"region":{"h":40,"w":30,"x":10,"y":20},)"
              R"("spans":[{"calibrated":false,"from":0.5,"to":1.5},{"calibrated":true,"from":1.5,"to":20.0}]})");
}

}  // namespace
}  // namespace tickreel::ticks
