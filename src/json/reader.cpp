/*
 * Reads JSON text in one forward pass, pulled by the caller: it peeks at the next value's kind,
 * opens a container, asks for each key or element, and reads or skips what follows. A cursor and a
 * stack of open containers carry the state between calls, so each key or element must be consumed
 * before the next is asked for. On top of this sit a reader that builds whole values in a loop,
 * two ways of skipping a value, and typed helpers that check kind and range. Failures come back as
 * results whose messages carry a line and column.
 */
#include "json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/text.h"
#include "json/writer.h"

namespace tickreel::json {

namespace {

// Set on a stack entry until its container's first key or element is asked for; while it is set no
// comma is expected.
constexpr std::uint8_t first_member = 1;
// Set on a stack entry for an object and clear for an array, so a closing or separating byte is
// judged by the right rules.
constexpr std::uint8_t in_object = 2;

// Just the four bytes JSON counts as whitespace. The standard isspace would also take vertical tab
// and form feed, and depends on the locale.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end the fast scan of a string: the quote, the backslash, control characters, non-ASCII.
constexpr auto string_stops = [] {
    // Indexed by byte value, so a lookup must go through unsigned char: where char is signed, a
    // byte from 0x80 up would give a negative index.
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
}();

// Gives 0 to 15, or -1 for a byte that is no hex digit; callers test for a negative result before
// using it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Relies on append_string to write the string in its JSON form, so text quoted in an error message
// stays in the form it has in a document.
std::string json_quoted(std::string_view s) {
    std::string out;
    append_string(out, s);
    return out;
}

}  // namespace

// Integers are held exactly in u or i and converted only here. Above 2^53 the conversion may
// round, as a double has 53 bits of precision.
double Number::as_f64() const {
    switch (type) {
        case Type::unsigned_int:
            return static_cast<double>(u);
        case Type::negative_int:
            return static_cast<double>(i);
        default:
            return f;
    }
}

// Strings without escapes are handed out as views into this text, so its bytes must outlive the
// reader and those views. The reserve only spares early reallocations; deeper nesting still grows
// the stack, up to max_depth.
Reader::Reader(std::string_view text, ReadOptions options) : text_(text), options_(options) { stack_.reserve(16); }

Position Reader::position_of(std::size_t index) const {
    std::string_view before = text_.substr(0, index);
    auto nl = before.rfind('\n');
    std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    std::uint64_t lines = 1;
    for (std::size_t k = 0; k < line_start; ++k) lines += text_[k] == '\n';
    return {lines, index - line_start};
}

Position Reader::position() const { return position_of(pos_); }
// One byte further than position(), so the column is that of the next unread byte counted from 1.
// The min keeps the index within the text when the cursor is already at the end.
Position Reader::peek_position() const { return position_of(std::min(pos_ + 1, text_.size())); }
// Points just past the closing quote of the last key scanned at any depth. Reading a nested object
// moves it, so a complaint about a key has to be made before its value is read.
Position Reader::key_position() const { return position_of(key_end_); }

static Error located(std::string_view message, Position p) {
    return Error(fmt::format("{} at line {} column {}", message, p.line, p.column));
}

// Locates the problem at what has been consumed so far, peek_error at the byte about to be read,
// and key_error at the latest key. Pick the one that matches where the cursor stands when the
// problem is noticed.
Error Reader::error(std::string_view message) const { return located(message, position()); }
Error Reader::peek_error(std::string_view message) const { return located(message, peek_position()); }
Error Reader::key_error(std::string_view message) const { return located(message, key_position()); }

void Reader::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Moves past whitespace but leaves the value itself unread, so the matching read can follow. It
// judges by the first byte alone: 't' gives boolean even if the word turns out not to be "true",
// which the later read then reports.
Result<Kind> Reader::peek() {
    skip_ws();
    if (pos_ >= text_.size()) return Kind::end;
    switch (text_[pos_]) {
        case 'n':
            return Kind::null;
        case 't':
        case 'f':
            return Kind::boolean;
        case '"':
            return Kind::string;
        case '[':
            return Kind::array;
        case '{':
            return Kind::object;
        case '-':
            return Kind::number;
        default:
            if (is_digit(text_[pos_])) return Kind::number;
            return fail(peek_error("expected value"));
    }
}

// Nothing is consumed or pushed unless every check passes. The depth test comes before the push,
// so the stack never holds more than max_depth containers.
Status Reader::open(char bracket) {
    skip_ws();
    if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing a value"));
    if (text_[pos_] != bracket) return fail(peek_error(bracket == '{' ? "expected `{`" : "expected `[`"));
    if (stack_.size() >= max_depth) return fail(peek_error("recursion limit exceeded"));
    ++pos_;
    // The entry stays until next_key_before_colon or next_element meets the closing bracket, which
    // is why a container must be read to its end.
    stack_.push_back(first_member | (bracket == '{' ? in_object : 0));
    return {};
}

Status Reader::begin_object() { return open('{'); }
Status Reader::begin_array() { return open('['); }

// An empty optional means the object has just been closed, so no colon is looked for. A returned
// key may be a view into scratch_, which the next string with an escape overwrites; copy it first
// if it is needed after the value is read.
Result<std::optional<std::string_view>> Reader::next_key() {
    auto key = next_key_before_colon();
    if (!key || !*key) return key;
    if (auto s = take_colon(); !s) return std::unexpected(std::move(s.error()));
    return key;
}

Status Reader::take_colon() {
    skip_ws();
    if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing an object"));
    if (text_[pos_] != ':') return fail(peek_error("expected `:`"));
    ++pos_;
    return {};
}

// Reads the separator and the key but leaves the colon, so the caller must call take_colon before
// reading the value. Consuming '}' pops the object and returns an empty optional; after that the
// reader is back in the enclosing container.
Result<std::optional<std::string_view>> Reader::next_key_before_colon() {
    skip_ws();
    if (stack_.empty() || !(stack_.back() & in_object)) return fail(error("no object is open"));
    if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing an object"));
    // This reference dies with the pop below, so it must not be used once the object has been
    // closed.
    std::uint8_t& top = stack_.back();
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        stack_.pop_back();
        return std::optional<std::string_view>();
    }
    // The first key follows the brace directly; each later one needs a comma. In {"a":1,"b":2} the
    // first call clears the flag and reads a, the second steps over the comma and reads b, and the
    // third takes the brace.
    if (top & first_member) {
        top &= ~first_member;
    } else {
        if (c != ',') return fail(peek_error("expected `,` or `}`"));
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing a value"));
        c = text_[pos_];
        // After a comma a key has to follow, so {"a":1,} is refused here and not taken as the end
        // of the object.
        if (c == '}') return fail(peek_error("trailing comma"));
    }
    if (c != '"') return fail(peek_error("key must be a string"));
    auto key = scan_string();
    if (!key) return std::unexpected(std::move(key.error()));
    key_end_ = pos_;
    return std::optional<std::string_view>(*key);
}

// True means the cursor is before an element that the caller must now read or skip; false means
// ']' was consumed and the array popped. The element itself isn't checked: for "[," the first call
// returns true and the value read after it fails.
Result<bool> Reader::next_element() {
    skip_ws();
    if (stack_.empty() || (stack_.back() & in_object)) return fail(error("no array is open"));
    if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing a list"));
    std::uint8_t& top = stack_.back();
    char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        stack_.pop_back();
        return false;
    }
    if (top & first_member) {
        top &= ~first_member;
        return true;
    }
    if (c != ',') return fail(peek_error("expected `,` or `]`"));
    ++pos_;
    skip_ws();
    // End of text after a comma isn't reported here; true is returned and the read of the element
    // finds the missing value.
    if (pos_ < text_.size() && text_[pos_] == ']') return fail(peek_error("trailing comma"));
    return true;
}

// The cursor advances byte by byte, so on a mismatch the matched part is already consumed and the
// error points at the first wrong byte. What follows the word isn't examined: "nullx" passes here
// and the x is left for the next step to refuse.
Status Reader::expect_literal(std::string_view word) {
    for (char w : word) {
        if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing a value"));
        if (text_[pos_] != w) return fail(peek_error("expected ident"));
        ++pos_;
    }
    return {};
}

Status Reader::read_null() {
    skip_ws();
    return expect_literal("null");
}

// False leaves the value unread, so the caller can go on to read it as something else; end of text
// also gives false. Once an 'n' is seen the whole word is required, and anything else is an error.
Result<bool> Reader::take_null() {
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != 'n') return false;
    if (auto s = expect_literal("null"); !s) return std::unexpected(std::move(s.error()));
    return true;
}

Result<bool> Reader::read_bool() {
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == 't') {
        if (auto s = expect_literal("true"); !s) return std::unexpected(std::move(s.error()));
        return true;
    }
    if (pos_ < text_.size() && text_[pos_] == 'f') {
        if (auto s = expect_literal("false"); !s) return std::unexpected(std::move(s.error()));
        return false;
    }
    return fail(peek_error("expected a boolean"));
}

// At the opening quote. Gives a view into the text when the string has no escapes, else into scratch_.
Result<std::string_view> Reader::scan_string() {
    // Steps over the opening quote, so start is the first content byte and the view returned later
    // excludes both quotes.
    const std::size_t start = ++pos_;
    const std::size_t n = text_.size();
    bool copied = false;
    for (;;) {
        while (pos_ < n && !string_stops[static_cast<unsigned char>(text_[pos_])]) ++pos_;
        if (pos_ >= n) return fail(peek_error("EOF while parsing a string"));
        char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            if (!copied) return text_.substr(start, pos_ - 1 - start);
            return std::string_view(scratch_);
        }
        auto uc = static_cast<unsigned char>(c);
        // Reached only before the first escape, as the loop at the bottom takes the non-ASCII
        // bytes after one. That is why nothing is appended here: the bytes are still covered by
        // the view into the text, or by the copy made at the first backslash.
        if (uc >= 0x80) {
            std::size_t len = text::utf8_sequence(text_, pos_);
            if (len == 0) return fail(peek_error("invalid unicode code point"));
            pos_ += len;
            continue;
        }
        if (uc < 0x20) return fail(peek_error("control character (\\u0000-\\u001F) found while parsing a string"));
        // A backslash: from here on the string is built in scratch_.
        if (!copied) {
            // Takes over everything read so far, replacing what an earlier string left, so views
            // into scratch_ from that string no longer hold. For ab\ncd it starts as "ab", then
            // gains a newline and the run "cd".
            scratch_.assign(text_.data() + start, pos_ - start);
            copied = true;
        }
        if (++pos_ >= n) return fail(peek_error("EOF while parsing a string"));
        char e = text_[pos_++];
        switch (e) {
            case '"':
                scratch_ += '"';
                break;
            case '\\':
                scratch_ += '\\';
                break;
            case '/':
                scratch_ += '/';
                break;
            case 'b':
                scratch_ += '\b';
                break;
            case 'f':
                scratch_ += '\f';
                break;
            case 'n':
                scratch_ += '\n';
                break;
            case 'r':
                scratch_ += '\r';
                break;
            case 't':
                scratch_ += '\t';
                break;
            case 'u': {
                // Reads four hex digits and moves the cursor only on success. The two failures are
                // kept apart, -2 for too little text and -1 for a bad digit, because they lead to
                // different messages.
                auto read_hex4 = [&]() -> int {
                    if (pos_ + 4 > n) return -2;
                    int v = 0;
                    for (int k = 0; k < 4; ++k) {
                        int h = hex_value(text_[pos_ + k]);
                        if (h < 0) return -1;
                        v = v * 16 + h;
                    }
                    pos_ += 4;
                    return v;
                };
                int cp = read_hex4();
                if (cp == -2) return fail(peek_error("EOF while parsing a string"));
                if (cp < 0) return fail(peek_error("invalid escape"));
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 2 > n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                        return fail(error("lone leading surrogate in hex escape"));
                    pos_ += 2;
                    int low = read_hex4();
                    if (low == -2) return fail(peek_error("EOF while parsing a string"));
                    if (low < 0) return fail(peek_error("invalid escape"));
                    if (low < 0xDC00 || low > 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                text::append_utf8(scratch_, static_cast<std::uint32_t>(cp));
                break;
            }
            default:
                return fail(error("invalid escape"));
        }
        // Copy the plain run that follows in one go.
        std::size_t run = pos_;
        while (pos_ < n && !string_stops[static_cast<unsigned char>(text_[pos_])]) ++pos_;
        // When this copying ends, the cursor is at a quote, a backslash, a control character or
        // the end of the text, and the outer loop deals with each of those.
        scratch_.append(text_.data() + run, pos_ - run);
        // Non-ASCII bytes after an escape are checked and copied here, since the fast path above stops on them.
        while (pos_ < n && static_cast<unsigned char>(text_[pos_]) >= 0x80) {
            std::size_t len = text::utf8_sequence(text_, pos_);
            if (len == 0) return fail(peek_error("invalid unicode code point"));
            scratch_.append(text_.data() + pos_, len);
            pos_ += len;
            run = pos_;
            while (pos_ < n && !string_stops[static_cast<unsigned char>(text_[pos_])]) ++pos_;
            scratch_.append(text_.data() + run, pos_ - run);
        }
    }
}

// The view is short-lived when the string had escapes, since it then points into scratch_;
// read_string gives an owned copy.
Result<std::string_view> Reader::read_string_view() {
    skip_ws();
    if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing a value"));
    if (text_[pos_] != '"') return fail(peek_error("expected a string"));
    return scan_string();
}

Result<std::string> Reader::read_string() {
    auto v = read_string_view();
    if (!v) return std::unexpected(std::move(v.error()));
    return std::string(*v);
}

// At '-' or a digit.
Result<Number> Reader::scan_number() {
    // The grammar is checked by hand while the integer part is gathered in mag. The whole token
    // from here, sign included, is converted again only if it has to become a floating value.
    const std::size_t start = pos_;
    const std::size_t n = text_.size();
    bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= n) return fail(peek_error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return fail(peek_error("invalid number"));
    std::uint64_t mag = 0;
    bool overflow = false;
    // A leading zero must stand alone, so 0 and 0.5 pass while 01 is refused.
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < n && is_digit(text_[pos_])) return fail(peek_error("invalid number"));
    } else {
        while (pos_ < n && is_digit(text_[pos_])) {
            auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
            // Tests before multiplying, so mag never wraps. With mag at 1844674407370955161 a
            // digit 5 still fits and gives the 64-bit maximum, while a digit 6 sets overflow. The
            // digits after that are still consumed, but mag is no longer meaningful.
            if (!overflow && (mag > (UINT64_MAX - d) / 10)) overflow = true;
            if (!overflow) mag = mag * 10 + d;
            ++pos_;
        }
    }
    std::size_t int_end = pos_;
    bool fractional = false;
    if (pos_ < n && text_[pos_] == '.') {
        fractional = true;
        ++pos_;
        if (pos_ >= n) return fail(peek_error("EOF while parsing a value"));
        if (!is_digit(text_[pos_])) return fail(peek_error("invalid number"));
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    }
    bool has_exp = false;
    bool exp_negative = false;
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        has_exp = true;
        ++pos_;
        // Either sign is consumed, but only a minus sets the flag. At least one digit must follow,
        // so 1e+ is refused.
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) exp_negative = text_[pos_++] == '-';
        if (pos_ >= n) return fail(peek_error("EOF while parsing a value"));
        if (!is_digit(text_[pos_])) return fail(peek_error("invalid number"));
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    }

    Number out;
    // Integers that fit keep their exact value. A fraction or exponent makes the number floating
    // even when it is whole, so 1.0 and 1e2 aren't integers to the typed readers.
    if (!fractional && !has_exp && !overflow) {
        if (!negative) {
            out.type = Number::Type::unsigned_int;
            out.u = mag;
            return out;
        }
        // Minus zero falls through to floating, since an integer would lose its sign. The limit is
        // 2^63, the magnitude of the lowest signed value, and the unsigned subtraction below
        // reaches it without signed overflow. Anything lower than that becomes floating too.
        if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
            out.type = Number::Type::negative_int;
            out.i = static_cast<std::int64_t>(0 - mag);
            return out;
        }
    }
    out.type = Number::Type::floating;
    // from_chars ignores the locale, so the decimal point is always '.'. It accepts a leading
    // minus, which is why the range begins at start.
    auto r = std::from_chars(text_.data() + start, text_.data() + pos_, out.f);
    if (r.ec == std::errc::result_out_of_range) {
        // Too small rounds to zero; too large can't be held.
        bool int_part_zero = text_[int_end - 1] == '0' && int_end - start == 1u + negative;
        if (!(int_part_zero || (has_exp && exp_negative && int_end - start - negative < 310)))
            return fail(error("number out of range"));
        out.f = negative ? -0.0 : 0.0;
    }
    return out;
}

Result<Number> Reader::read_number() {
    skip_ws();
    if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing a value"));
    char c = text_[pos_];
    if (c != '-' && !is_digit(c)) return fail(peek_error("expected a number"));
    return scan_number();
}

// Checks a value as fully as reading it would, but keeps nothing. The depth on entry marks where
// to stop, so containers the caller already has open stay open. For [1,{"a":2}] the stack grows by
// one, then two, and the loop ends when ']' brings it back to base.
Status Reader::skip_value() {
    const std::size_t base = stack_.size();
    do {
        auto kind = peek();
        if (!kind) return std::unexpected(std::move(kind.error()));
        // Starts as success, so the number and string cases, which return their own errors, pass
        // the check after the switch.
        Status s;
        switch (*kind) {
            case Kind::end:
                return fail(peek_error("EOF while parsing a value"));
            case Kind::null:
                s = expect_literal("null");
                break;
            case Kind::boolean:
                s = expect_literal(text_[pos_] == 't' ? "true" : "false");
                break;
            case Kind::number: {
                auto num = scan_number();
                if (!num) return std::unexpected(std::move(num.error()));
                break;
            }
            case Kind::string: {
                auto str = scan_string();
                if (!str) return std::unexpected(std::move(str.error()));
                break;
            }
            case Kind::array:
                s = begin_array();
                break;
            case Kind::object:
                s = begin_object();
                break;
        }
        if (!s) return s;
        // Close what ends here, up to the container that has a further member to read.
        while (stack_.size() > base) {
            if (stack_.back() & in_object) {
                auto key = next_key();
                if (!key) return std::unexpected(std::move(key.error()));
                if (*key) break;
            } else {
                auto more = next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (*more) break;
            }
        }
    } while (stack_.size() > base);
    return {};
}

// At the opening quote: finds the string's end without decoding it.
Status Reader::scan_string_skip() {
    const std::size_t n = text_.size();
    ++pos_;
    for (;;) {
        while (pos_ < n && text_[pos_] != '"' && text_[pos_] != '\\' && static_cast<unsigned char>(text_[pos_]) >= 0x20)
            ++pos_;
        if (pos_ >= n) return fail(peek_error("EOF while parsing a string"));
        char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c != '\\') return fail(peek_error("control character (\\u0000-\\u001F) found while parsing a string"));
        if (++pos_ >= n) return fail(peek_error("EOF while parsing a string"));
        // The escape letter is consumed with the backslash, so an escaped quote can't be mistaken
        // for the end of the string. A zero byte is tested for separately below because strchr
        // also matches the terminator of its list.
        char e = text_[pos_++];
        if (e == 'u') {
            for (int k = 0; k < 4; ++k, ++pos_) {
                if (pos_ >= n) return fail(peek_error("EOF while parsing a string"));
                if (hex_value(text_[pos_]) < 0) return fail(peek_error("invalid escape"));
            }
        } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
            return fail(error("invalid escape"));
        }
    }
}

// Tracks nesting in its own string and leaves stack_ alone, so max_depth doesn't apply and the
// reader's open containers are unchanged. Memory grows by one byte per level. key_end_ isn't
// touched either, so key_error still points at the key whose value was skipped.
Status Reader::skip_value_unleveled() {
    std::string closers;  // the closing bracket of each container open inside the skipped value
    for (;;) {
        skip_ws();
        if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing a value"));
        const char c = text_[pos_];
        Status s;
        if (c == '{' || c == '[') {
            ++pos_;
            skip_ws();
            const char closer = c == '{' ? '}' : ']';
            // An empty container counts as a finished value and falls through to the closing step.
            // Otherwise its closer is remembered and the loop goes round for the first member,
            // after the key and colon if it is an object.
            if (pos_ < text_.size() && text_[pos_] == closer) {
                ++pos_;
            } else {
                closers.push_back(closer);
                if (closer == '}') s = skip_key_and_colon();
                if (!s) return s;
                continue;
            }
        } else if (c == '"') {
            s = scan_string_skip();
        } else if (c == 'n' || c == 't' || c == 'f') {
            s = expect_literal(c == 'n' ? "null" : c == 't' ? "true" : "false");
        } else if (c == '-' || is_digit(c)) {
            auto num = scan_number();
            if (!num) return std::unexpected(std::move(num.error()));
        } else {
            return fail(peek_error("expected value"));
        }
        if (!s) return s;
        // After a value: close what ends here, up to the container that has a further member.
        for (;;) {
            // No container left open means the value that began the call is complete; bytes after
            // it are left unread.
            if (closers.empty()) return {};
            skip_ws();
            if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing a value"));
            const char next = text_[pos_];
            // Only the innermost closer is accepted, so in [1} the brace is refused. In {"a":[1]}
            // closers goes from "}" to "}]" and is then emptied from the back.
            if (next == closers.back()) {
                ++pos_;
                closers.pop_back();
                continue;
            }
            if (next != ',')
                return fail(peek_error(closers.back() == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
            ++pos_;
            skip_ws();
            if (pos_ < text_.size() && text_[pos_] == closers.back()) return fail(peek_error("trailing comma"));
            if (closers.back() == '}') {
                if (auto k = skip_key_and_colon(); !k) return k;
            }
            break;
        }
    }
}

// At a member's key inside a skipped object: the key string, then its colon.
Status Reader::skip_key_and_colon() {
    skip_ws();
    if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing an object"));
    if (text_[pos_] != '"') return fail(peek_error("key must be a string"));
    if (auto s = scan_string_skip(); !s) return s;
    skip_ws();
    if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing an object"));
    if (text_[pos_] != ':') return fail(peek_error("expected `:`"));
    ++pos_;
    return {};
}

// Builds a free value without recursion: `open` holds the containers being filled.
Result<Value> Reader::read_value() {
    Value root;
    // These pointers stay good although arrays may move their elements when they grow: a container
    // gets a new member only while it is last in this list, when no pointer into its members is
    // still held.
    std::vector<Value*> open;
    Value* slot = &root;
    for (;;) {
        auto kind = peek();
        if (!kind) return std::unexpected(std::move(kind.error()));
        switch (*kind) {
            case Kind::end:
                return fail(peek_error("EOF while parsing a value"));
            // Nothing is stored for null, because the slot always refers to a freshly made value,
            // which is null already.
            case Kind::null: {
                if (auto s = expect_literal("null"); !s) return std::unexpected(std::move(s.error()));
                break;
            }
            case Kind::boolean: {
                auto b = read_bool();
                if (!b) return std::unexpected(std::move(b.error()));
                *slot = *b;
                break;
            }
            case Kind::number: {
                auto num = scan_number();
                if (!num) return std::unexpected(std::move(num.error()));
                switch (num->type) {
                    case Number::Type::unsigned_int:
                        *slot = static_cast<Value::number_unsigned_t>(num->u);
                        break;
                    case Number::Type::negative_int:
                        *slot = static_cast<Value::number_integer_t>(num->i);
                        break;
                    case Number::Type::floating:
                        *slot = static_cast<Value::number_float_t>(num->f);
                        break;
                }
                break;
            }
            case Kind::string: {
                auto str = scan_string();
                if (!str) return std::unexpected(std::move(str.error()));
                *slot = std::string(*str);
                break;
            }
            case Kind::array: {
                if (auto s = begin_array(); !s) return std::unexpected(std::move(s.error()));
                *slot = Value::array();
                open.push_back(slot);
                break;
            }
            case Kind::object: {
                if (auto s = begin_object(); !s) return std::unexpected(std::move(s.error()));
                *slot = Value::object();
                open.push_back(slot);
                break;
            }
        }
        // Find where the next value goes, closing the containers that end here.
        slot = nullptr;
        // Leaves with slot set to the next place to fill, or still null when the outermost
        // container has closed. One pass can close several containers, as at the end of [[1]].
        while (!open.empty() && !slot) {
            Value& container = *open.back();
            if (container.is_object()) {
                auto key = next_key();
                if (!key) return std::unexpected(std::move(key.error()));
                if (!*key) {
                    open.pop_back();
                    continue;
                }
                auto& members = container.get_ref<Value::object_t&>();
                // The key is copied into the map at once, as its view may point into scratch_,
                // which the member's value could overwrite.
                auto [it, inserted] = members.try_emplace(std::string(**key));
                if (!inserted) {
                    if (options_.duplicates == Duplicates::refuse) return fail(key_error(duplicate_field(**key)));
                    // The last duplicate wins. The reset matters when the new value is null, which
                    // stores nothing: without it {"a":1,"a":null} would keep the 1.
                    it->second = Value();
                }
                slot = &it->second;
            } else {
                auto more = next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) {
                    open.pop_back();
                    continue;
                }
                auto& elements = container.get_ref<Value::array_t&>();
                slot = &elements.emplace_back();
            }
        }
        // With no slot left the root is complete, be it a lone scalar or a closed container. Text
        // after it isn't looked at here; finish does that.
        if (!slot) return root;
    }
}

// Call it after the outermost value, since the readers stop at a value's end and would otherwise
// let a text such as "1 2" pass.
Status Reader::finish() {
    skip_ws();
    if (pos_ < text_.size()) return fail(peek_error("trailing characters"));
    return {};
}

// The result owns copies of its strings and keys, so it may outlive the text. Any bytes but
// whitespace after the value make the whole parse fail.
Result<Value> parse(std::string_view text, ReadOptions options) {
    Reader r(text, options);
    auto v = r.read_value();
    if (!v) return v;
    if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
    return v;
}

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

// Wording depends on the count: one word gives `a`, two give `a` or `b`, and three give one of
// `a`, `b`, `c`.
std::string expected_words(std::span<const std::string_view> words) {
    switch (words.size()) {
        case 0:
            return "nothing";
        case 1:
            return fmt::format("`{}`", words[0]);
        case 2:
            return fmt::format("`{}` or `{}`", words[0], words[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < words.size(); ++i) {
                if (i > 0) out += ", ";
                out += fmt::format("`{}`", words[i]);
            }
            return out;
        }
    }
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    // Handled apart because expected_words would make the message end in "expected nothing".
    if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
    return fmt::format("unknown field `{}`, expected {}", key, expected_words(expected));
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> expected) {
    if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", word);
    return fmt::format("unknown variant `{}`, expected {}", word, expected_words(expected));
}

std::string describe(const Number& n) {
    switch (n.type) {
        case Number::Type::unsigned_int:
            return fmt::format("integer `{}`", n.u);
        case Number::Type::negative_int:
            return fmt::format("integer `{}`", n.i);
        default:
            return fmt::format("floating point `{}`", format_f64(n.f));
    }
}

std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Value::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Value::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Value::value_t::number_float:
            return fmt::format("floating point `{}`", format_f64(v.get<double>()));
        case Value::value_t::string:
            return "string " + json_quoted(v.get_ref<const std::string&>());
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        default:
            return "null";
    }
}

static std::string invalid(std::string_view what, std::string_view found, std::string_view expected) {
    return fmt::format("invalid {}: {}, expected {}", what, found, expected);
}

// Builds the error for a value of the wrong kind. Scalars are read first, so the message can show
// them and its position falls after them; containers are left unread and the position is just
// before the bracket. If the scalar is itself malformed, that error is returned instead.
Error invalid_type(Reader& r, std::string_view what) {
    auto kind = r.peek();
    if (!kind) return kind.error();
    std::string found;
    switch (*kind) {
        case Kind::end:
            return r.peek_error("EOF while parsing a value");
        case Kind::array:
            return r.error(invalid("type", "sequence", what));
        case Kind::object:
            return r.error(invalid("type", "map", what));
        case Kind::null: {
            if (auto s = r.read_null(); !s) return s.error();
            found = "null";
            break;
        }
        case Kind::boolean: {
            auto b = r.read_bool();
            if (!b) return b.error();
            found = *b ? "boolean `true`" : "boolean `false`";
            break;
        }
        case Kind::number: {
            auto n = r.read_number();
            if (!n) return n.error();
            found = describe(*n);
            break;
        }
        case Kind::string: {
            auto s = r.read_string_view();
            if (!s) return s.error();
            // Quoted at once, while the view from the reader is still good.
            found = "string " + json_quoted(*s);
            break;
        }
    }
    return r.error(invalid("type", found, what));
}

// A wrong kind or a floating number is an invalid type, while an integer out of range is an
// invalid value. With max 255, 256 and -1 are invalid values but 1.0 is an invalid type, and so is
// an integer too large for 64 bits, since scan_number makes it floating.
Result<std::uint64_t> read_unsigned(Reader& r, std::uint64_t max, std::string_view what) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::number) return fail(invalid_type(r, what));
    auto n = r.read_number();
    if (!n) return std::unexpected(std::move(n.error()));
    if (n->type == Number::Type::floating) return fail(r.error(invalid("type", describe(*n), what)));
    if (n->type == Number::Type::negative_int || n->u > max) return fail(r.error(invalid("value", describe(*n), what)));
    return n->u;
}

Result<std::int64_t> read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view what) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::number) return fail(invalid_type(r, what));
    auto n = r.read_number();
    if (!n) return std::unexpected(std::move(n.error()));
    if (n->type == Number::Type::floating) return fail(r.error(invalid("type", describe(*n), what)));
    // Signed and unsigned values are compared separately to avoid mixed-sign conversions. A
    // negative max rules out all unsigned values before it is cast, and min is cast only when
    // positive, as a negative one would turn into a huge bound. With -128 to 127, 200 fails on max
    // and -5 is checked through i.
    bool fits = n->type == Number::Type::negative_int ? n->i >= min && n->i <= max
                                                      : max >= 0 && n->u <= static_cast<std::uint64_t>(max) &&
                                                            (min <= 0 || n->u >= static_cast<std::uint64_t>(min));
    if (!fits) return fail(r.error(invalid("value", describe(*n), what)));
    return n->type == Number::Type::negative_int ? n->i : static_cast<std::int64_t>(n->u);
}

// Integers are accepted too and converted by as_f64, so 3 reads as 3.0.
Result<double> read_f64(Reader& r) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::number) return fail(invalid_type(r, "f64"));
    auto n = r.read_number();
    if (!n) return std::unexpected(std::move(n.error()));
    return n->as_f64();
}

Result<bool> read_boolean(Reader& r) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::boolean) return fail(invalid_type(r, "a boolean"));
    return r.read_bool();
}

Result<std::string> read_text(Reader& r) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::string) return fail(invalid_type(r, "a string"));
    return r.read_string();
}

// Returns the number of fields when no name matches, so the caller must compare the result with
// that size before using it as an index.
std::size_t field_index(const RecordShape& shape, std::string_view key) {
    for (std::size_t i = 0; i < shape.fields.size(); ++i)
        if (shape.fields[i].name == key) return i;
    return shape.fields.size();
}

Error duplicate_error(const Reader& r, std::string_view key) { return r.key_error(duplicate_field(key)); }

// Uses the position of the latest key, so call it before reading or skipping the member's value.
Error unknown_field_error(const Reader& r, const RecordShape& shape, std::string_view key) {
    std::vector<std::string_view> names;
    for (const auto& f : shape.fields) names.push_back(f.name);
    return r.key_error(unknown_field(key, names));
}

// seen runs parallel to shape.fields and needs an entry for every required field. Only the first
// one missing, in the shape's order, is reported.
Status check_required(const Reader& r, const RecordShape& shape, const std::vector<bool>& seen) {
    for (std::size_t i = 0; i < shape.fields.size(); ++i)
        if (shape.fields[i].required && !seen[i]) return fail(r.error(missing_field(shape.fields[i].name)));
    return {};
}

Result<std::int64_t> read_i64(Reader& r) {
    return read_signed(r, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

Result<std::uint64_t> read_u64(Reader& r) { return read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "u64"); }

// For records written as arrays, where the place of an element decides its field. Fields from
// count on got no element, which is allowed only if they are optional: with three fields of which
// the first two are required, a count of 2 passes and a count of 1 fails.
Status check_array_length(const Reader& r, const RecordShape& shape, std::size_t count) {
    for (std::size_t i = count; i < shape.fields.size(); ++i) {
        if (shape.fields[i].required) {
            return fail(r.error(fmt::format("invalid length {}, expected struct {} with {} elements", count, shape.name,
                                            shape.fields.size())));
        }
    }
    return {};
}

}  // namespace tickreel::json
