/*
 * Turns date-time and duration text into numbers, and Unix milliseconds into local time text. The
 * date-time parser first matches the fixed-width front against a pattern, so the digits can then
 * be read by position, and checks the ranges before the calendar arithmetic runs. The duration
 * parser instead eats number and unit pairs from the front of its view. Both give nothing for text
 * left over at the end. No state is kept between calls.
 */
#include "base/time.h"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/text.h"

namespace tickreel::time {

namespace {

// Whether `s` starts with `pattern`, in which "#" stands for an ASCII digit, "T" for "T", "t" or a blank,
// "S" for "+" or "-", and any other byte for itself.
bool starts_like(std::string_view s, std::string_view pattern) {
    // Checked first so that the loop can index `s` by the pattern's positions.
    if (s.size() < pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = s[i];
        switch (pattern[i]) {
            case '#':
                if (c < '0' || c > '9') return false;
                break;
            case 'T':
                if (c != 'T' && c != 't' && c != ' ') return false;
                break;
            case 'S':
                if (c != '+' && c != '-') return false;
                break;
            default:
                if (c != pattern[i]) return false;
        }
    }
    return true;
}

// The decimal value of `count` digits at `at` (already known to be digits).
int number_at(std::string_view s, std::size_t at, std::size_t count) {
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// A decimal number as Rust-like float parsing reads it: optional sign, digits with at most one ".",
// at least one digit.
std::optional<double> parse_decimal(std::string number) {
    for (char& c : number) {
        if (c == ',') {
            c = '.';
        }
    }
    std::size_t i = 0;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
        ++i;
    }
    bool digit = false;
    bool point = false;
    // The characters are checked here because strtod alone would also take exponents, hex, "inf"
    // or trailing text.
    for (std::size_t k = i; k < number.size(); ++k) {
        if (number[k] >= '0' && number[k] <= '9') {
            digit = true;
        } else if (number[k] == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digit) {
        return std::nullopt;
    }
    return std::strtod(number.c_str(), nullptr);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Seconds in one `unit`, where the side of the "T" decides what is valid: "M" counts as minutes
// after it and is refused before it, as a month has no fixed length.
std::optional<double> unit_seconds(char unit, bool time_part) {
    switch (unit) {
        case 'D':
        case 'd':
            return time_part ? std::nullopt : std::optional(86400.0);
        case 'H':
        case 'h':
            return time_part ? std::optional(3600.0) : std::nullopt;
        case 'M':
        case 'm':
            return time_part ? std::optional(60.0) : std::nullopt;
        case 'S':
        case 's':
            return time_part ? std::optional(1.0) : std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace

// Counts years from March, so a leap day falls at the end of its year and January and February
// belong to the year before. Each era is 400 years, or 146097 days. For 1970-01-01, y becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are moved down first: -1 gives era -1 and
    // yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(int y, int m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
    if (!starts_like(s, "####-##-##T##:##:##")) {
        return std::nullopt;
    }
    const int year = number_at(s, 0, 4);
    const int month = number_at(s, 5, 2);
    const int day = number_at(s, 8, 2);
    const int hour = number_at(s, 11, 2);
    const int minute = number_at(s, 14, 2);
    const int second = number_at(s, 17, 2);
    // The month is tested before days_in_month uses it as an array index. Second 60 is let through
    // for leap seconds and counts as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t i = 19;
    std::int64_t millis = 0;
    if (i < s.size() && s[i] == '.') {
        const std::size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Later digits are stepped over but not added, so a long fraction can't overflow:
            // ".1239" gives 123.
            if (i - start < 3) {
                millis = millis * 10 + (s[i] - '0');
            }
            ++i;
        }
        if (i == start) {
            return std::nullopt;
        }
        // Pads a short fraction to thousandths: ".5" becomes 500.
        for (std::size_t k = i - start; k < 3; ++k) {
            millis *= 10;
        }
    }
    std::int64_t offset_minutes = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (starts_like(s.substr(i), "S##:##")) {
        const int oh = number_at(s, i + 1, 2);
        const int om = number_at(s, i + 4, 2);
        if (oh > 23 || om > 59) {
            return std::nullopt;
        }
        // The sign covers hours and minutes alike: "-02:30" is -150.
        offset_minutes = (s[i] == '-' ? -1 : 1) * (oh * 60 + om);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) {
        return std::nullopt;
    }
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00.
    const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
    return secs * 1000 + millis;
}

std::optional<double> parse_iso_duration(std::optional<std::string_view> input) {
    if (!input) {
        return std::nullopt;
    }
    std::string_view s = text::trim(*input);
    double sign = 1;
    if (s.starts_with('-')) {
        sign = -1;
        s.remove_prefix(1);
    } else if (s.starts_with('+')) {
        s.remove_prefix(1);
    }
    if (!s.starts_with('P') && !s.starts_with('p')) {
        return std::nullopt;
    }
    s.remove_prefix(1);
    bool time_part = false;
    bool any = false;
    double total = 0;
    while (!s.empty()) {
        // Only the first "T" switches to time units; a second one is read as a unit letter and
        // refused.
        if (!time_part && (s.front() == 'T' || s.front() == 't')) {
            time_part = true;
            s.remove_prefix(1);
            continue;
        }
        std::size_t letter = 0;
        while (letter < s.size() && !is_ascii_letter(s[letter])) {
            ++letter;
        }
        if (letter == s.size()) {
            return std::nullopt;
        }
        // An empty number, as in "PTS", fails here. The number may carry its own sign, and units
        // may repeat or come in any order, since they are simply summed.
        const auto number = parse_decimal(std::string(s.substr(0, letter)));
        const auto unit = unit_seconds(s[letter], time_part);
        if (!number || !unit) {
            return std::nullopt;
        }
        total += *number * *unit;
        any = true;
        s.remove_prefix(letter + 1);
    }
    // A bare "P" or "PT" has no amount and isn't read as zero.
    if (!any) {
        return std::nullopt;
    }
    // The leading sign applies to the whole sum: "-P1DT2H" is -(86400 + 7200), or -93600.
    return std::round(sign * total * 1000.0) / 1000.0;
}

std::optional<std::string> local_file_time(std::int64_t unix_ms) {
    // Rounds down for times before 1970, where plain division would round toward zero: -1500 ms
    // gives -2 s, while -1000 stays -1.
    const time_t secs = static_cast<time_t>(unix_ms / 1000 - (unix_ms % 1000 < 0 ? 1 : 0));
    struct tm local {};
    if (!::localtime_r(&secs, &local)) return std::nullopt;
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local) == 0) return std::nullopt;
    return std::string(text);
}

}  // namespace tickreel::time
