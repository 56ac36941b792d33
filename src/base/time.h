// Reading times and durations as the game's plugins and FFmpeg write them, and the calendar arithmetic
// behind them (proleptic Gregorian, UTC).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tickreel::time {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

// 28..31; `m` is 1..12.
unsigned days_in_month(int y, int m);

// An RFC 3339 date-time ("2024-05-01T12:34:56.789Z", "t" or a blank for "T", "z" or "+02:00" for the
// zone) as Unix milliseconds, the fraction cut to whole milliseconds.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s);

// Seconds of an ISO 8601 duration of days, hours, minutes and seconds ("PT1M23.4S", "P1DT2H"), to the
// nearest thousandth; nothing when it doesn't read.
std::optional<double> parse_iso_duration(std::optional<std::string_view> text);

// Unix milliseconds in local time as file names take it ("2024-05-01 12-34-56"); none when the time
// can't be represented.
std::optional<std::string> local_file_time(std::int64_t unix_ms);

}  // namespace tickreel::time
