#include "state/storage/event_line.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "base/text.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tickreel::storage {

namespace {

// Deeper lines go the long way, where the reader's own depth limit decides.
constexpr int kMaxDepth = 100;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes a string holds as they stand: printable ASCII but the quote and the backslash.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

constexpr std::uint64_t kEachByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The high bit of each byte of `word` below `limit` (at most 0x80). A borrow only flags a byte above one
// that is truly below, so the lowest flag is always a true one.
constexpr std::uint64_t bytes_below(std::uint64_t word, std::uint8_t limit) {
    return (word - kEachByte * limit) & ~word & kHighBits;
}

// The high bit of each byte of `word` that isn't plain; as above, the lowest flag is always true.
constexpr std::uint64_t unplain_bytes(std::uint64_t word) {
    return bytes_below(word, 0x20) | bytes_below(word ^ (kEachByte * '"'), 1) |
           bytes_below(word ^ (kEachByte * '\\'), 1) | (word & kHighBits);
}

// Past the plain bytes from `pos`. Most of a line is short plain strings: eight bytes are looked at in one
// go while eight remain, the last few one by one.
std::size_t past_plain(std::string_view s, std::size_t pos) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; s.size() - pos >= sizeof(std::uint64_t); pos += sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, s.data() + pos, sizeof word);
            if (const std::uint64_t flags = unplain_bytes(word); flags != 0) {
                return pos + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
            }
        }
    }
    while (pos < s.size() && kPlain[static_cast<unsigned char>(s[pos])]) ++pos;
    return pos;
}

// `a` before `b` in byte order. Keys are a few bytes: a loop costs less than a library call.
bool before(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// Puts the text a JSON string holds into `out`, whose room is used again; false for any other value.
bool text_into(std::string_view value, bool escaped, std::string& out) {
    if (!value.starts_with('"')) return false;
    if (!escaped) {
        out.assign(value.substr(1, value.size() - 2));
        return true;
    }
    auto decoded = json::parse(value);
    if (!decoded || !decoded->is_string()) return false;
    out = decoded->get<std::string>();
    return true;
}

// The escape the writer prints for a control character it doesn't name by letter.
bool is_hex_escape_of_control(std::string_view s, std::size_t i) {
    if (i + 6 > s.size() || s.compare(i, 4, "\\u00") != 0) return false;
    const char hi = s[i + 4];
    const char lo = s[i + 5];
    const bool lo_hex = is_digit(lo) || (lo >= 'a' && lo <= 'f');
    if ((hi != '0' && hi != '1') || !lo_hex) return false;
    const int c = (hi - '0') * 16 + (is_digit(lo) ? lo - '0' : lo - 'a' + 10);
    return c != '\b' && c != '\t' && c != '\n' && c != '\f' && c != '\r';
}

// Past the digits from `pos`, adding them up into `magnitude` (which wraps past 19 of them).
std::size_t past_digits(std::string_view s, std::size_t pos, std::uint64_t& magnitude) {
    const char* at = s.data() + pos;
    const char* const end = s.data() + s.size();
    std::uint64_t sum = 0;
    for (; at != end && is_digit(*at); ++at) sum = sum * 10 + static_cast<std::uint64_t>(*at - '0');
    magnitude = sum;
    return static_cast<std::size_t>(at - s.data());
}

class CanonicalScan {
public:
    explicit CanonicalScan(std::string_view text) : s_(text) {}

    bool line(LineFacts& facts) {
        if (!top_object(facts)) return false;
        return pos_ == s_.size();
    }

private:
    bool top_object(LineFacts& facts) {
        if (!take('{')) return false;
        if (take('}')) return true;
        std::string_view previous;
        for (bool first = true;; first = false) {
            std::string_view key;
            if (!key_after(previous, first, key)) return false;
            const std::size_t start = pos_;
            if (!value(1)) return false;
            note_member(key, s_.substr(start, pos_ - start), escaped_, facts);
            previous = key;
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

    // `escaped`: a string value's text holds an escape.
    void note_member(std::string_view key, std::string_view text, bool escaped, LineFacts& facts) const {
        if (key == "ts") {
            // A number value is the last one scanned.
            if ((text.front() == '-' || is_digit(text.front())) && integer_) facts.ts = *integer_;
        } else if (key == "type") {
            if (!text_into(text, escaped, facts.type)) facts.type.clear();
        } else if (key == "source") {
            if (!text_into(text, escaped, facts.source.emplace())) facts.source.reset();
        }
    }

    // A key must come after the previous one in byte order; keys with escapes go the long way. Most keys
    // are plain: their closing quote is the first byte that isn't.
    bool key_after(std::string_view previous, bool first, std::string_view& key) {
        const std::size_t start = pos_;
        if (!take('"')) return false;
        if (const std::size_t end = past_plain(s_, pos_); end < s_.size() && s_[end] == '"') {
            pos_ = end + 1;
            escaped_ = false;
        } else if (pos_ = start; !string() || escaped_) {
            return false;
        }
        key = s_.substr(start + 1, pos_ - start - 2);
        if (!first && !before(previous, key)) return false;
        return take(':');
    }

    bool value(int depth) {
        if (pos_ >= s_.size() || depth > kMaxDepth) return false;
        switch (s_[pos_]) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    bool object(int depth) {
        ++pos_;
        if (take('}')) return true;
        std::string_view previous;
        for (bool first = true;; first = false) {
            std::string_view key;
            if (!key_after(previous, first, key) || !value(depth)) return false;
            previous = key;
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }

    bool array(int depth) {
        ++pos_;
        if (take(']')) return true;
        for (;;) {
            if (!value(depth)) return false;
            if (take(']')) return true;
            if (!take(',')) return false;
        }
    }

    // Notes in escaped_ whether the string holds an escape.
    bool string() {
        if (!take('"')) return false;
        escaped_ = false;
        const std::size_t size = s_.size();
        while (pos_ < size) {
            pos_ = past_plain(s_, pos_);
            if (pos_ == size) return false;
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                escaped_ = true;
                if (!escape()) return false;
                continue;
            }
            const std::size_t len = text::utf8_sequence(s_, pos_);
            if (len == 0) return false;
            pos_ += len;
        }
        return false;
    }

    bool escape() {
        if (pos_ + 1 >= s_.size()) return false;
        switch (s_[pos_ + 1]) {
            case '"':
            case '\\':
            case 'b':
            case 't':
            case 'n':
            case 'f':
            case 'r':
                pos_ += 2;
                return true;
            default:
                if (!is_hex_escape_of_control(s_, pos_)) return false;
                pos_ += 6;
                return true;
        }
    }

    bool literal(std::string_view word) {
        if (s_.size() - pos_ < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (s_[pos_ + i] != word[i]) return false;
        }
        pos_ += word.size();
        return true;
    }

    // Integers in the range the reader keeps as integers, without a sign on zero; floats only in the
    // shortest form the writer gives their value. Notes in integer_ the value of an integer that fits a
    // signed 64-bit number.
    bool number() {
        const std::size_t start = pos_;
        integer_.reset();
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        const std::size_t digits = pos_;
        std::uint64_t magnitude = 0;
        pos_ = past_digits(s_, pos_, magnitude);
        if (pos_ == digits || (s_[digits] == '0' && pos_ - digits > 1)) return false;
        bool is_float = false;
        while (pos_ < s_.size() && (is_digit(s_[pos_]) || s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E' ||
                                    s_[pos_] == '+' || s_[pos_] == '-')) {
            is_float = true;
            ++pos_;
        }
        const std::string_view token = s_.substr(start, pos_ - start);
        if (is_float) return canonical_float(token);
        if (!canonical_integer(token)) return false;
        note_integer(token, magnitude, pos_ - digits);
        return true;
    }

    // Up to 18 digits always fit, and their magnitude didn't wrap while it was added up.
    void note_integer(std::string_view token, std::uint64_t magnitude, std::size_t digits) {
        constexpr std::size_t kAlwaysFits = 18;
        if (digits <= kAlwaysFits) {
            const auto value = static_cast<std::int64_t>(magnitude);
            integer_ = token.front() == '-' ? -value : value;
            return;
        }
        std::int64_t value = 0;
        const char* end = token.data() + token.size();
        if (auto r = std::from_chars(token.data(), end, value); r.ec == std::errc() && r.ptr == end) integer_ = value;
    }

    // `token` has no leading zero.
    static bool canonical_integer(std::string_view token) {
        const bool negative = token.starts_with('-');
        const std::size_t digits = token.size() - (negative ? 1 : 0);
        // Fewer digits than either end of the range has are always inside it.
        if (negative ? digits < 19 && token != "-0" : digits < 20) return true;
        const char* end = token.data() + token.size();
        if (negative) {
            std::int64_t v = 0;
            auto r = std::from_chars(token.data(), end, v);
            return r.ec == std::errc() && r.ptr == end && v != 0;
        }
        std::uint64_t v = 0;
        auto r = std::from_chars(token.data(), end, v);
        return r.ec == std::errc() && r.ptr == end;
    }

    static bool canonical_float(std::string_view token) {
        double v = 0;
        const char* end = token.data() + token.size();
        auto r = std::from_chars(token.data(), end, v);
        if (r.ec != std::errc() || r.ptr != end) return false;
        return json::format_f64(v) == token;
    }

    bool take(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    bool escaped_ = false;  // the last string scanned holds an escape
    std::optional<std::int64_t> integer_;  // the last number scanned, when an integer in range
};

// Past the value that starts at `pos` in a well-formed compact text.
std::size_t skip_value(std::string_view s, std::size_t pos) {
    int depth = 0;
    bool in_string = false;
    for (; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (in_string) {
            if (c == '\\') {
                ++pos;
            } else if (c == '"') {
                in_string = false;
                if (depth == 0) return pos + 1;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return pos;
            if (--depth == 0) return pos + 1;
        } else if (c == ',' && depth == 0) {
            return pos;
        }
    }
    return pos;
}

}  // namespace

bool read_canonical_line(std::string_view line, LineFacts& facts) {
    facts.ts = 0;
    facts.type.clear();
    facts.source.reset();
    return CanonicalScan(line).line(facts);
}

std::optional<LineFacts> read_canonical_line(std::string_view line) {
    LineFacts facts;
    if (!read_canonical_line(line, facts)) return std::nullopt;
    return facts;
}

std::optional<std::string_view> member_text(std::string_view line, std::string_view key) {
    // Most lines lack the key a reader asks for, and its name's bytes then appear nowhere in them: a search
    // for those bytes answers that much faster than a walk over every member.
    if (line.find(key) == std::string_view::npos) return std::nullopt;
    std::optional<std::string_view> found;
    member_texts(line, {&key, 1}, {&found, 1});
    return found;
}

void member_texts(std::string_view line, std::span<const std::string_view> keys,
                  std::span<std::optional<std::string_view>> out) {
    std::fill(out.begin(), out.end(), std::nullopt);
    std::size_t missing = keys.size();
    std::size_t pos = 1;
    while (missing > 0 && pos < line.size() && line[pos] == '"') {
        const std::size_t key_end = skip_value(line, pos);
        // A line the writer didn't print (one changed on disk since it was indexed) ends the search where it
        // stops making sense, never past its end.
        if (key_end < pos + 2 || key_end >= line.size() || line[key_end] != ':') break;
        const std::string_view name = line.substr(pos + 1, key_end - pos - 2);
        const std::size_t value_start = key_end + 1;
        const std::size_t value_end = skip_value(line, value_start);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == name && !out[i]) {
                out[i] = line.substr(value_start, value_end - value_start);
                --missing;
            }
        }
        pos = value_end + 1;
    }
}

}  // namespace tickreel::storage
