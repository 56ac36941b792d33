/*
 * Turns a moment in Unix milliseconds into the crash record's time text and the log's stamp. The
 * offset is added first, civil_at splits the sum into calendar fields, and Out writes them digit
 * by digit into the caller's buffer. Both formatters take the offset as a plain number, so the
 * time zone is looked up only in local_offset_seconds.
 */
#include "diagnostics/crash_time.h"

#include <ctime>

namespace tickreel::crashreport {

namespace {

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second, millis;
};

// Howard Hinnant's civil_from_days, plain arithmetic only.
Civil civil_at(std::int64_t unix_ms, int offset_seconds) {
    std::int64_t ms = unix_ms + static_cast<std::int64_t>(offset_seconds) * 1000;
    // Rounds down instead of towards zero, so in_day stays between 0 and 86'399'999 before 1970
    // too: -1 ms gives day -1 and 86'399'999 ms, that is 23:59:59.999.
    std::int64_t days = ms >= 0 ? ms / 86'400'000 : (ms - 86'399'999) / 86'400'000;
    std::int64_t in_day = ms - days * 86'400'000;
    // Moves day 0 to 1 March of year 0. With years starting in March the leap day comes last, and
    // mp below runs from 0 for March to 11 for February.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    Civil c{};
    c.day = doy - (153 * mp + 2) / 5 + 1;
    c.month = mp < 10 ? mp + 3 : mp - 9;
    c.year = static_cast<std::int64_t>(yoe) + era * 400 + (c.month <= 2 ? 1 : 0);
    c.hour = static_cast<unsigned>(in_day / 3'600'000);
    c.minute = static_cast<unsigned>(in_day / 60'000 % 60);
    c.second = static_cast<unsigned>(in_day / 1000 % 60);
    c.millis = static_cast<unsigned>(in_day % 1000);
    return c;
}

class Out {
public:
    Out(char* out, std::size_t size) : out_(out), size_(size) {}
    void put(char c) {
        // Keeps one byte free for the NUL that finish writes; characters that don't fit are
        // dropped.
        if (at_ + 1 < size_) out_[at_++] = c;
    }
    // Collects the digits from the last to the first, then puts them in reverse. The width is a
    // minimum: 7 at width 3 becomes 007, while a longer number keeps all its digits.
    void digits(std::int64_t value, int width) {
        char buf[24];
        int n = 0;
        auto v = static_cast<std::uint64_t>(value < 0 ? -value : value);
        do {
            buf[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 || n < width);
        while (n > 0) put(buf[--n]);
    }
    std::size_t finish() {
        if (size_ > 0) out_[at_] = '\0';
        return at_;
    }

private:
    char* out_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void put_date_and_time(Out& o, const Civil& c, char between) {
    o.digits(c.year, 4);
    o.put('-');
    o.digits(c.month, 2);
    o.put('-');
    o.digits(c.day, 2);
    o.put(between);
    o.digits(c.hour, 2);
    o.put(':');
    o.digits(c.minute, 2);
    o.put(':');
    o.digits(c.second, 2);
    o.put('.');
    o.digits(c.millis, 3);
}

}  // namespace

int local_offset_seconds(std::int64_t unix_ms) {
    std::time_t secs = static_cast<std::time_t>(unix_ms / 1000);
    std::tm local{};
    if (!::localtime_r(&secs, &local)) return 0;
    return static_cast<int>(local.tm_gmtoff);
}

std::size_t format_rfc3339(char* out, std::size_t size, std::int64_t unix_ms, int offset_seconds) {
    Out o(out, size);
    put_date_and_time(o, civil_at(unix_ms, offset_seconds), 'T');
    // The sign is put apart from the digits, which are taken from the magnitude: -12'600 seconds
    // gives -03:30.
    o.put(offset_seconds < 0 ? '-' : '+');
    const int magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    o.digits(magnitude / 3600, 2);
    o.put(':');
    o.digits(magnitude / 60 % 60, 2);
    return o.finish();
}

std::size_t format_log_stamp(char* out, std::size_t size, std::int64_t unix_ms, int offset_seconds) {
    Out o(out, size);
    put_date_and_time(o, civil_at(unix_ms, offset_seconds), ' ');
    return o.finish();
}

std::string rfc3339_local(std::int64_t unix_ms) {
    char buf[48];
    const std::size_t n = format_rfc3339(buf, sizeof buf, unix_ms, local_offset_seconds(unix_ms));
    return std::string(buf, n);
}

}  // namespace tickreel::crashreport
