// The two time forms of a crash: RFC 3339 with milliseconds and the local offset (the record's "time") and
// the log's stamp. Built into a caller's buffer without allocating, so the fatal-signal path can use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tickreel::crashreport {

// Seconds east of UTC at `unix_ms`, by the local time zone.
int local_offset_seconds(std::int64_t unix_ms);

// "2026-12-13T08:15:30.123+01:00" (a zero offset is "+00:00"). Writes at most `size` bytes with the final
// NUL and returns the length.
std::size_t format_rfc3339(char* out, std::size_t size, std::int64_t unix_ms, int offset_seconds);
// "2026-12-13 08:15:30.123".
std::size_t format_log_stamp(char* out, std::size_t size, std::int64_t unix_ms, int offset_seconds);

// The same, in the local time zone, as text.
std::string rfc3339_local(std::int64_t unix_ms);

}  // namespace tickreel::crashreport
