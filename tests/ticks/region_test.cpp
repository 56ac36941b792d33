/*
 * Checks that a region becomes JSON with its keys sorted, and that an absent region becomes null.
 */
#include <gtest/gtest.h>

#include "json/writer.h"
#include "ticks/region.h"

namespace tickreel::ticks {
namespace {

TEST(Region, PrintsItsKeysInByteOrder) {
    EXPECT_EQ(json::dump(Region::to_value(Region{10, 20, 300, 40})), R"({"h":40,"w":300,"x":10,"y":20})");
    EXPECT_EQ(json::dump(Region::to_value(std::nullopt)), "null");
}

}  // namespace
}  // namespace tickreel::ticks
