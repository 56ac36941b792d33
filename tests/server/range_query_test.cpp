/*
 * Checks that a query key finds its field by exact spelling, case included, and that other keys
 * come out as ignored instead of failing.
 */
#include <gtest/gtest.h>

#include "server/range_query.h"

namespace tickreel::server {
namespace {

TEST(RangeQuery, MatchesItsThreeKeysExactly) {
    using F = RangeQuery::Field;
    EXPECT_EQ(RangeQuery::field_from_str("from"), F::from);
    EXPECT_EQ(RangeQuery::field_from_str("to"), F::to);
    EXPECT_EQ(RangeQuery::field_from_str("kept"), F::kept);
    EXPECT_EQ(RangeQuery::field_from_str("From"), F::ignored);
    EXPECT_EQ(RangeQuery::field_from_str("x"), F::ignored);
}

}  // namespace
}  // namespace tickreel::server
