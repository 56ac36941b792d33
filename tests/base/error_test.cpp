/*
 * Checks how an error and its causes become one line of text, and that the saturating arithmetic
 * stops at the limits of its type.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/sat.h"

#include <cstdint>
#include <limits>

namespace tickreel {
namespace {

TEST(ErrorText, AddsOnlyCausesTheTextDoesNotHoldYet) {
    // In the last case the cause "x" is skipped because "Can't write x" already holds it, while
    // the permission text is new and is added.
    struct Case {
        Error error;
        std::string expected;
    } cases[] = {
        {Error("Can't save"), "Can't save"},
        {Error("Can't save", {"disk full"}), "Can't save: disk full"},
        {Error("Can't save: disk full", {"disk full"}), "Can't save: disk full"},
        {Error("Can't save", {"Can't write x", "x", "Permission denied (os error 13)"}),
         "Can't save: Can't write x: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(c.error), c.expected);
}

TEST(ErrorText, WrapKeepsTheWholeChain) {
    Error inner = Error::from_errno(2, "Can't read a");
    Error outer = inner.wrap("Can't load");
    EXPECT_EQ(error_text(outer), "Can't load: Can't read a: No such file or directory (os error 2)");
}

TEST(Saturating, ClampsInsteadOfOverflowing) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(sat_add<std::int64_t>(max, 1), max);
    EXPECT_EQ(sat_add<std::int64_t>(min, -1), min);
    EXPECT_EQ(sat_sub<std::int64_t>(min, 1), min);
    EXPECT_EQ(sat_sub<std::int64_t>(max, -1), max);
    // Plain unsigned arithmetic would wrap 1 - 2 round to the largest value.
    EXPECT_EQ(sat_sub<std::uint64_t>(1, 2), 0u);
    EXPECT_EQ(sat_add<std::int64_t>(2, 3), 5);
    // The true product is negative, so it stops at the minimum although the first factor is the
    // maximum.
    EXPECT_EQ(sat_mul<std::int64_t>(max, -2), min);
}

}  // namespace
}  // namespace tickreel
