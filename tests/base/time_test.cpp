/*
 * Checks the reading of ISO 8601 durations as seconds and of RFC 3339 times as Unix milliseconds,
 * along with the counting of calendar days. Both readers give an empty optional for text they
 * refuse, so the tables pair a text with either a value or nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"

namespace tickreel {
namespace {

TEST(IsoDuration, ReadsDaysHoursMinutesAndSecondsToTheThousandth) {
    // Days stand before the T and hours after it, so P1H and PT2H1D are refused, while a repeated
    // unit adds up. Fractions round to the thousandth: 0.0004 gives 0 and 0.0005 gives 0.001.
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"PT1M23.4S", 83.4},     {"P1DT2H", 93600},
        {"P1D", 86400},          {"PT1,5S", 1.5},
        {"pt2m", 120},           {" PT5S ", 5},
        {"-PT5S", -5},           {"+PT5S", 5},
        {"PT0.0004S", 0},        {"PT0.0005S", 0.001},
        {"PT1S1S", 2},           {"PT0S", 0},
        {"PT", std::nullopt},    {"P", std::nullopt},
        {"P1W", std::nullopt},   {"P1H", std::nullopt},
        {"PT1X", std::nullopt},  {"PT2H1D", std::nullopt},
        {"PTT1S", std::nullopt}, {"PT1S5", std::nullopt},
        {"1S", std::nullopt},    {"PTS", std::nullopt},
    };
    for (const auto& [text, secs] : cases) {
        const auto got = time::parse_iso_duration(text);
        ASSERT_EQ(got.has_value(), secs.has_value()) << text;
        if (got) EXPECT_DOUBLE_EQ(*got, *secs) << text;
    }
    EXPECT_EQ(time::parse_iso_duration(std::nullopt), std::nullopt);
}

TEST(Rfc3339, ReadsZonesAndFractionsAsUnixMilliseconds) {
    // The offset is taken off to reach UTC: 14:34:56+02:00 is 12:34:56Z, and midnight at -00:30 is
    // 00:30Z. Digits past the thousandth are dropped, so .7891 gives 789 ms.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"1970-01-01T00:00:00Z", 0},
        {"2024-05-01T12:34:56.789Z", 1714566896789},
        {"2024-05-01t12:34:56.7891z", 1714566896789},
        {"2024-05-01 14:34:56+02:00", 1714566896000},
        {"2024-02-29T00:00:00-00:30", 1709166600000},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-05-01T12:34:56", std::nullopt},
        {"2024-05-01T12:34:56.Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T12:34:56Z ", std::nullopt},
    };
    for (const auto& [text, ms] : cases) EXPECT_EQ(time::parse_rfc3339_ms(text), ms) << text;
}

TEST(DaysFromCivil, CountsFromTheUnixEpochBothWays) {
    EXPECT_EQ(time::days_from_civil(1970, 1, 1), 0);
    // Thirty years of 365 days are 10950, plus 7 leap days from 1972 to 1996, plus 60 days for
    // January and February 2000.
    EXPECT_EQ(time::days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(time::days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(time::days_in_month(2024, 2), 29u);
    // A century year is a leap year only when 400 divides it.
    EXPECT_EQ(time::days_in_month(1900, 2), 28u);
    EXPECT_EQ(time::days_in_month(2000, 2), 29u);
}

}  // namespace
}  // namespace tickreel
