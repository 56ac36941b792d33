// The local date-times that RuneLite writes into screenshot names and Loot Logger records, read by the
// program's own code (never by the process locale) and turned into Unix milliseconds by the system's
// time-zone rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tickreel::sources {

struct LocalDateTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;
    int hour = 0;  // 0..23
    int minute = 0;
    int second = 0;
    bool operator==(const LocalDateTime&) const = default;
};

// The instant that the local time names: when it occurs twice (clocks going back), the one nearer to
// `reference_ms`, the earlier on a tie; nothing when clocks going forward skip it.
std::optional<std::int64_t> local_to_unix_ms(const LocalDateTime& local, std::int64_t reference_ms);

// "YYYY-MM-DD_HH-MM-SS" exactly, as screenshot names end.
std::optional<LocalDateTime> read_date_stamp(std::string_view text);

// Loot Logger's "Oct 27, 2024, 1:30:00 AM": English month names (short or full) and AM/PM in any letter
// case, day and hour with or without a leading zero; U+202F and U+00A0 count as blanks.
std::optional<LocalDateTime> read_loot_date(std::string_view text);

}  // namespace tickreel::sources
