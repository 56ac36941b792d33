/*
 * Turns segments into JSON text and back, and does the time arithmetic on their durations. An
 * index line first goes to WriterForm, which accepts the exact shape that write_json produces;
 * when it gives nothing, a general JSON reader starts again from the beginning of the line and
 * takes an object or an array. Both of those forms fill the segment through read_field and end
 * with check_required. Errors pass up unchanged as a failed Status or Result, and a half-filled
 * segment is never returned.
 */
#include "buffer/segment.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/sat.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tickreel::buffer {
namespace {

constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();

// The numeric values do three jobs: they index kFieldNames, index the `have` arrays and give the
// positions in the array form. Reordering them would change how array lines are read, and the
// required fields must stay first because check_required tests just the leading kRequiredFields
// entries.
enum class Field { run, file, pdt, dur, seen, bytes };
constexpr std::array<std::string_view, 6> kFieldNames{"run", "file", "pdt", "dur", "seen", "bytes"};
constexpr std::size_t kRequiredFields = 4;  // run, file, pdt, dur

std::optional<Field> field_named(std::string_view key) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (kFieldNames[i] == key) return static_cast<Field>(i);
    }
    return std::nullopt;
}

// On failure `out` keeps its old value and the error moves on to the caller.
template <typename T>
Status assign(Result<T> value, T& out) {
    if (!value) return fail(std::move(value.error()));
    out = std::move(*value);
    return {};
}

Status read_field(json::Reader& r, Field f, Segment& s) {
    switch (f) {
        case Field::run:
            return assign(json::read_text(r), s.run);
        case Field::file:
            return assign(json::read_text(r), s.file);
        case Field::pdt:
            return assign(json::read_signed(r, kI64Min, kI64Max, "i64"), s.pdt);
        case Field::dur:
            return assign(json::read_f64(r), s.dur);
        case Field::seen: {
            auto is_null = r.take_null();
            if (!is_null) return fail(std::move(is_null.error()));
            // A null leaves `seen` empty, just as a missing key does. In the object form it still
            // counts as the key's one appearance, so a second "seen" is refused.
            if (*is_null) return {};
            std::int64_t seen = 0;
            if (auto st = assign(json::read_signed(r, kI64Min, kI64Max, "i64"), seen); !st) return st;
            s.seen = seen;
            return {};
        }
        case Field::bytes:
            return assign(json::read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "u64"), s.bytes);
    }
    return {};
}

// Names the first gap in field order, whatever order the input had: an object with only "file" and
// "dur" fails on "run", not on "pdt".
Status check_required(const json::Reader& r, const std::array<bool, 6>& have) {
    for (std::size_t i = 0; i < kRequiredFields; ++i) {
        if (!have[i]) return fail(r.error(json::missing_field(kFieldNames[i])));
    }
    return {};
}

// The object form: keys in any order, unknown keys skipped, a known key twice refused.
Result<Segment> read_object(json::Reader& r) {
    if (auto st = r.begin_object(); !st) return fail(std::move(st.error()));
    Segment s;
    std::array<bool, 6> have{};
    while (true) {
        auto key = r.next_key();
        if (!key) return fail(std::move(key.error()));
        if (!*key) break;
        auto f = field_named(**key);
        if (!f) {
            if (auto st = r.skip_value(); !st) return fail(std::move(st.error()));
            continue;
        }
        // Marked through the reference before the value is read, so a repeated key is refused
        // without looking at its second value.
        auto& seen_before = have[static_cast<std::size_t>(*f)];
        if (seen_before) return fail(r.key_error(json::duplicate_field(kFieldNames[static_cast<std::size_t>(*f)])));
        seen_before = true;
        if (auto st = read_field(r, *f, s); !st) return fail(std::move(st.error()));
    }
    if (auto st = check_required(r, have); !st) return fail(std::move(st.error()));
    return s;
}

// The array form of an index.jsonl line: values in field order, seen and bytes optional.
Result<Segment> read_array(json::Reader& r) {
    if (auto st = r.begin_array(); !st) return fail(std::move(st.error()));
    Segment s;
    std::array<bool, 6> have{};
    for (std::size_t i = 0;; ++i) {
        auto more = r.next_element();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        // Checked before the cast below, which needs an index of 0 to 5. A seventh element arrives
        // with i = 6 and fails here; an array of three passes the loop and then fails on "dur".
        if (i >= kFieldNames.size()) return fail(r.peek_error("invalid length, expected at most 6 elements"));
        if (auto st = read_field(r, static_cast<Field>(i), s); !st) return fail(std::move(st.error()));
        have[i] = true;
    }
    if (auto st = check_required(r, have); !st) return fail(std::move(st.error()));
    return s;
}

// A line exactly as segment_line writes it: its keys in their order, no blanks, names of printable
// ASCII without escapes, integers in their plain form and a duration with a point and no exponent. Every
// start reads thousands of these, so they skip the general reader; any other line takes it, and the two
// give the same segment for every line this one takes.
class WriterForm {
public:
    explicit WriterForm(std::string_view line) : s_(line) {}

    std::optional<Segment> read() {
        Segment out;
        if (!take(R"({"run":")") || !name(out.run) || !take(R"(","file":")") || !name(out.file) ||
            !take(R"(","pdt":)") || !integer(out.pdt) || !take(R"(,"dur":)") || !duration(out.dur)) {
            return std::nullopt;
        }
        // A failed take leaves pos_ where it was, so a line without "seen" goes straight on to
        // "bytes".
        if (take(R"(,"seen":)")) {
            std::int64_t seen = 0;
            if (!integer(seen)) return std::nullopt;
            out.seen = seen;
        }
        // Comparing pos_ with the size refuses trailing text, even a line feed; such a line goes
        // to the general reader.
        if (!take(R"(,"bytes":)") || !count(out.bytes) || !take("}") || pos_ != s_.size()) return std::nullopt;
        return out;
    }

private:
    bool take(std::string_view text) {
        // substr cuts its length at the end of the line, so a line that stops short compares
        // unequal instead of being read past its end.
        if (s_.substr(pos_, text.size()) != text) return false;
        pos_ += text.size();
        return true;
    }

    // Up to the closing quote, which stays for the next key.
    bool name(std::string& out) {
        const std::size_t start = pos_;
        for (; pos_ < s_.size() && s_[pos_] != '"'; ++pos_) {
            const char c = s_[pos_];
            // Bytes above ASCII are refused whether char is signed or not: they are either
            // negative, so below 0x20, or above 0x7e.
            if (c < 0x20 || c > 0x7e || c == '\\') return false;
        }
        out.assign(s_.substr(start, pos_ - start));
        return pos_ < s_.size();
    }

    // Digits without a leading zero (a lone 0 aside), at most `most` of them; answers how many.
    std::size_t digits(std::size_t most) {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        const std::size_t n = pos_ - start;
        // "0" answers 1, while "07", an empty run and a run that is too long answer 0. pos_ has
        // moved past the digits even then, so a caller must give up on the line.
        if (n == 0 || n > most || (s_[start] == '0' && n > 1)) return 0;
        return n;
    }

    template <typename T>
    bool convert(std::size_t start, T& out) const {
        auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, out);
        return ec == std::errc() && end == s_.data() + pos_;
    }

    // An i64 of at most 18 digits, which always fits; "-0" is left to the general reader.
    bool integer(std::int64_t& out) {
        const std::size_t start = pos_;
        const bool negative = take("-");
        if (digits(18) == 0 || (negative && s_[start + 1] == '0')) return false;
        return convert(start, out);
    }

    // A u64 of at most 19 digits, which always fits.
    bool count(std::uint64_t& out) {
        const std::size_t start = pos_;
        return digits(19) != 0 && convert(start, out);
    }

    // Takes "2.0" but not "2", "2." or "-2.0". The digit count has no limit because from_chars
    // rounds a long fraction; a value out of a double's range fails in convert.
    bool duration(double& out) {
        const std::size_t start = pos_;
        if (digits(std::numeric_limits<std::size_t>::max()) == 0 || !take(".")) return false;
        const std::size_t point = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ > point && convert(start, out);
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

std::size_t SegmentKeyHash::operator()(const SegmentKey& key) const noexcept {
    std::size_t h = std::hash<std::string>{}(key.first);
    // Mixing shifted copies of the first hash into the second makes the order of the names count.
    // A plain XOR would give 0 for every key whose two names are equal.
    return h ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// WriterForm expects these keys in this order. After a change here alone, lines would still be
// read, but through the slower general reader.
void write_json(const Segment& segment, json::TextWriter& w) {
    w.begin_object();
    json_text::write_str(w, "run", segment.run);
    json_text::write_str(w, "file", segment.file);
    json_text::write_i64(w, "pdt", segment.pdt);
    json_text::write_f64(w, "dur", segment.dur);
    if (segment.seen) json_text::write_i64(w, "seen", *segment.seen);
    json_text::write_u64(w, "bytes", segment.bytes);
    w.end_object();
}

std::string segment_json(const Segment& segment) {
    json::TextWriter w;
    write_json(segment, w);
    return w.take();
}

std::string segment_line(const Segment& segment) {
    std::string line = segment_json(segment);
    line.push_back('\n');
    return line;
}

Result<Segment> read_segment(json::Reader& r) {
    auto kind = r.peek();
    if (!kind) return fail(std::move(kind.error()));
    if (*kind != json::Kind::object) return fail(json::invalid_type(r, "struct Segment"));
    return read_object(r);
}

Result<Segment> read_segment_line(std::string_view line) {
    // WriterForm reports no reason when it declines, so every error message comes from the general
    // reader below.
    if (auto segment = WriterForm(line).read()) return std::move(*segment);
    json::Reader r(line);
    auto kind = r.peek();
    if (!kind) return fail(std::move(kind.error()));
    Result<Segment> segment = *kind == json::Kind::array ? read_array(r) : read_segment(r);
    if (!segment) return segment;
    // Done here and not in read_segment, because in a list more elements may follow the segment.
    if (auto st = r.finish(); !st) return fail(std::move(st.error()));
    return segment;
}

Result<std::vector<Segment>> deserialize_list(json::Reader& r) {
    auto kind = r.peek();
    if (!kind) return fail(std::move(kind.error()));
    if (*kind != json::Kind::array) return fail(json::invalid_type(r, "a sequence"));
    if (auto st = r.begin_array(); !st) return fail(std::move(st.error()));
    std::vector<Segment> out;
    while (true) {
        auto more = r.next_element();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        // Elements go through read_segment, so the array form of a single segment is refused
        // inside a list.
        auto segment = read_segment(r);
        if (!segment) return fail(std::move(segment.error()));
        out.push_back(std::move(*segment));
    }
    return out;
}

bool follows(const Segment& a, const Segment& b) {
    if (a.run != b.run) return false;
    // The end of `a` minus the start of `b`: positive for an overlap, negative for a hole. With
    // `a` at 1000 lasting 2.0 s, a `b` at 3499 gives -499 and follows, while one at 3500 gives
    // -500 and doesn't. The saturating steps keep extreme stamps from overflowing.
    const std::int64_t gap = sat_sub(sat_add(a.pdt, duration_ms(a.dur)), b.pdt);
    return gap > -500 && gap < 500;
}

bool is_plausible_duration(double secs) { return std::isfinite(secs) && secs > 0.0 && secs <= 3600.0; }

std::int64_t duration_ms(double secs) {
    // NaN must leave first: it would fail both range comparisons below and reach the cast, which
    // is undefined for it.
    if (std::isnan(secs)) return 0;
    double ms = std::trunc(secs * 1000.0);
    // As a double this literal rounds up to 2^63, the first value that no longer fits, hence >=
    // and not >. In range, 2.0019 s becomes 2001.9 and then 2001.
    if (ms >= 9223372036854775807.0) return kI64Max;
    if (ms <= -9223372036854775808.0) return kI64Min;
    return static_cast<std::int64_t>(ms);
}

}  // namespace tickreel::buffer
