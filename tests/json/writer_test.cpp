#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tickreel::json {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(FloatForm, PrintsShortestDigitsInPlainOrExponentForm) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1.5e20, "1.5e+20"},
        {12.5, "12.5"},
        {2.0, "2.0"},
        {-3.0, "-3.0"},
        {100.0, "100.0"},
        {0.05, "0.05"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e-7, "1.5e-7"},
        {9.2e18, "9.2e+18"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {nan, "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

TEST(WholeOrFloat, PrintsWholeValuesBelowTheBoundAsIntegers) {
    const double largest_below_bound = std::nextafter(9.2e18, 0.0);
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {2.0, "2"},
        {-3.0, "-3"},
        {-0.0, "0"},
        {12.5, "12.5"},
        {largest_below_bound, "9199999999999998976"},
        {9.2e18, "9.2e+18"},
        {-9.2e18, "-9.2e+18"},
        {1e19, "1e+19"},
        {nan, "null"},
        {-inf, "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_whole_or_f64(out, c.value);
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(dump(json_value::whole_or_f64(c.value)), c.text);
    }
}

}  // namespace
}  // namespace tickreel::json
