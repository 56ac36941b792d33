/*
 * Reads two written forms of a local date-time into LocalDateTime and turns such a value into Unix
 * milliseconds. Both readers check the shape of the text first and the calendar ranges last, and
 * give nothing on any mismatch. Reading does not depend on the time zone; only local_to_unix_ms
 * does, through mktime and localtime_r. It asks for the instant under both daylight-saving flags
 * and chooses between the answers.
 */
#include "intake/sources_time.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/time.h"

namespace tickreel::sources {

namespace {

// Lower case, because Cursor::word lowers what it reads. The position plus one is the month's
// number.
constexpr std::array<std::string_view, 12> kMonths = {"january",   "february", "march",    "april",
                                                      "may",       "june",     "july",     "august",
                                                      "september", "october",  "november", "december"};

// The instant mktime gives for `local` with the daylight-saving flag `isdst`, when reading that instant
// back gives the same local time: mktime moves times that don't exist instead of refusing them.
std::optional<std::int64_t> instant_with_dst(const LocalDateTime& local, int isdst) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so October 2024 is year 124, month 9.
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = isdst;
    const std::time_t t = std::mktime(&tm);
    std::tm back{};
    if (!::localtime_r(&t, &back)) return std::nullopt;
    const LocalDateTime read_back{back.tm_year + 1900, back.tm_mon + 1, back.tm_mday,
                                  back.tm_hour,        back.tm_min,     back.tm_sec};
    // This also drops the wrong flag: in a zone with summer time, noon in July taken as standard
    // time reads back as 13:00. A failed mktime gives -1, which reads back as the second before
    // the epoch and so matches no other local time.
    if (read_back != local) return std::nullopt;
    return static_cast<std::int64_t>(t) * 1000;
}

bool valid(const LocalDateTime& t) {
    // The month is checked before days_in_month is asked about it.
    return t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= static_cast<int>(time::days_in_month(t.year, t.month)) && t.hour >= 0 && t.hour <= 23 &&
           t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// A position in a date's text, read left to right.
class Cursor {
public:
    // Holds only a view, so the text must outlive the cursor.
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    void skip_blanks() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    }
    bool literal(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // `min_digits` to `max_digits` ASCII digits.
    std::optional<int> number(std::size_t min_digits, std::size_t max_digits) {
        // Reading stops at max_digits and leaves further digits for the next check: number(4, 4)
        // on "20245," gives 2024, and literal(',') then fails on the "5". After too few digits the
        // position stays moved, so callers give up instead of trying again.
        std::size_t start = pos_;
        int value = 0;
        while (pos_ < text_.size() && pos_ - start < max_digits && text_[pos_] >= '0' && text_[pos_] <= '9')
            value = value * 10 + (text_[pos_++] - '0');
        if (pos_ - start < min_digits) return std::nullopt;
        return value;
    }
    // Gives an empty string when no letter follows, which month_named and hour_of_day both refuse.
    std::string word() {
        std::size_t start = pos_;
        while (pos_ < text_.size() &&
               ((text_[pos_] >= 'a' && text_[pos_] <= 'z') || (text_[pos_] >= 'A' && text_[pos_] <= 'Z')))
            ++pos_;
        return text::ascii_lower(text_.substr(start, pos_ - start));
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::optional<int> month_named(const std::string& word) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        // Only the full name or exactly its first three letters match, so "sep" is September but
        // "sept" is nothing.
        if (word == kMonths[i] || word == kMonths[i].substr(0, 3)) return static_cast<int>(i) + 1;
    }
    return std::nullopt;
}

// Hours 1..12 with AM or PM to 0..23.
std::optional<int> hour_of_day(int hour, const std::string& half) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // The remainder turns 12 into 0, so 12 AM is 0, 12 PM is 12 and 1 PM is 13.
    if (half == "am") return hour % 12;
    if (half == "pm") return hour % 12 + 12;
    return std::nullopt;
}

// U+202F and U+00A0 as plain blanks, then trimmed.
std::string with_plain_blanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        // next_scalar moves i past the character, so the loop has no step of its own and the bytes
        // from start to i are copied unchanged.
        const char32_t c = text::next_scalar(text, i);
        if (c == U'\u202F' || c == U'\u00A0') {
            out.push_back(' ');
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return std::string(text::trim(out));
}

}  // namespace

std::optional<std::int64_t> local_to_unix_ms(const LocalDateTime& local, std::int64_t reference_ms) {
    if (!valid(local)) return std::nullopt;
    const auto standard = instant_with_dst(local, 0);
    const auto summer = instant_with_dst(local, 1);
    // With one answer missing the other is the result; with both missing, the empty one is
    // returned.
    if (!standard || !summer) return standard ? standard : summer;
    const std::int64_t earlier = std::min(*standard, *summer), later = std::max(*standard, *summer);
    // If 01:30 occurs twice, an hour apart, and the reference lies exactly 30 minutes from each,
    // the strict comparison keeps the earlier.
    return std::llabs(later - reference_ms) < std::llabs(earlier - reference_ms) ? later : earlier;
}

std::optional<LocalDateTime> read_date_stamp(std::string_view text) {
    constexpr std::string_view kShape = "dddd-dd-dd_dd-dd-dd";
    if (text.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool fits = kShape[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == kShape[i];
        if (!fits) return std::nullopt;
    }
    // Subtracts '0' without checking, which relies on the shape loop above having passed; the
    // positions below are those of the digit groups in kShape.
    const auto at = [text](std::size_t pos, std::size_t count) {
        int value = 0;
        for (char c : text.substr(pos, count)) value = value * 10 + (c - '0');
        return value;
    };
    const LocalDateTime t{at(0, 4), at(5, 2), at(8, 2), at(11, 2), at(14, 2), at(17, 2)};
    if (!valid(t)) return std::nullopt;
    return t;
}

std::optional<LocalDateTime> read_loot_date(std::string_view text) {
    const std::string plain = with_plain_blanks(text);
    Cursor in(plain);
    const auto month = month_named(in.word());
    in.skip_blanks();
    const auto day = in.number(1, 2);
    if (!month || !day || !in.literal(',')) return std::nullopt;
    in.skip_blanks();
    const auto year = in.number(4, 4);
    if (!year || !in.literal(',')) return std::nullopt;
    in.skip_blanks();
    const auto hour = in.number(1, 2);
    if (!hour || !in.literal(':')) return std::nullopt;
    const auto minute = in.number(2, 2);
    if (!minute || !in.literal(':')) return std::nullopt;
    const auto second = in.number(2, 2);
    // Blanks may be missing here and after the commas, so "1:30:00AM" reads like "1:30:00 AM".
    in.skip_blanks();
    const auto hour24 = hour_of_day(*hour, in.word());
    // The second is tested here, before it is dereferenced, and at_end refuses text after AM or
    // PM.
    if (!second || !hour24 || !in.at_end()) return std::nullopt;
    LocalDateTime t{*year, *month, *day, *hour24, *minute, *second};
    if (!valid(t)) return std::nullopt;
    return t;
}

}  // namespace tickreel::sources
