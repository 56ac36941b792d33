/*
 * Turns numbers, text and whole value trees into JSON text by appending to a string. The free
 * append functions settle how a scalar looks, and TextWriter adds the structure around them. It
 * keeps one frame per open object or array, and the innermost frame decides whether a comma, a
 * line break or nothing goes before the next item. Calls must nest: a key needs an open object and
 * one value after it, and each begin needs its end. The field operations at the bottom pair one
 * key with one value on a writer the caller owns.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/text.h"

namespace tickreel::json {

void append_u64(std::string& out, std::uint64_t v) {
    // The largest unsigned 64-bit number has 20 digits, so the conversion cannot run out of room
    // and its error code needs no check.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_f64(std::string& out, double v) {
    // JSON has no spelling for NaN or the infinities, and the digit handling below would find no
    // exponent in them.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    // The shortest round-trip digits come from to_chars in scientific form: "d.ddde±XX".
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, r.ptr);
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e_at = sci.find('e');
    int exp = 0;
    // from_chars reads a minus sign but not a plus, so a '+' after the 'e' is stepped over first.
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exp);
    // Shortest round-trip digits of a double number at most 17, so 20 places are enough. They are
    // gathered without the point, which each branch below puts back in its own place.
    char digits[20];
    std::size_t n = 0;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits[n++] = c;

    // Exponent form: 1.5e-7 has digits "15" and exp -7 and prints as 1.5e-7, while 1e16 has one
    // digit and prints as 1e+16. Printing the exponent as an integer drops the zero padding that
    // to_chars gives it (e-07).
    if (exp < -5 || exp > 15) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, n - 1);
        }
        out += exp < 0 ? "e-" : "e+";
        append_i64(out, exp < 0 ? -exp : exp);
    } else if (exp < 0) {
        // 0.00015 has digits "15" and exp -4, so three zeros follow the point before the digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out.append(digits, n);
    } else if (n <= static_cast<std::size_t>(exp) + 1) {
        // The digits end at or before the units place: 1200 has digits "12" and exp 3, so two
        // zeros fill it up to "1200" and ".0" marks it as a float.
        out.append(digits, n);
        out.append(static_cast<std::size_t>(exp) + 1 - n, '0');
        out += ".0";
    } else {
        // The point falls inside the digits: 12.75 has digits "1275" and exp 1, so two go before
        // the point and two after.
        out.append(digits, static_cast<std::size_t>(exp) + 1);
        out += '.';
        out.append(digits + exp + 1, n - static_cast<std::size_t>(exp) - 1);
    }
}

void append_whole_or_f64(std::string& out, double v) {
    // The bound is tested first because the cast below is only defined within the signed range.
    // NaN and the infinities fail it and end as null. Negative zero passes as whole, so it prints
    // as 0 here and not as -0.0.
    if (std::fabs(v) < whole_bound && v == std::trunc(v)) {
        append_i64(out, static_cast<std::int64_t>(v));
        return;
    }
    append_f64(out, v);
}

std::string format_f64(double v) {
    std::string out;
    append_f64(out, v);
    return out;
}

void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Plain bytes are not copied one at a time: they gather in a run that is flushed when a byte
    // needs replacing, and once more at the end.
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Bytes that are not UTF-8 (a window title, a file name) would make the text unreadable to our
            // own strict reader, so each bad byte is written as U+FFFD.
            std::size_t len = text::utf8_sequence(s, i);
            if (len > 0) {
                // The loop's own ++i takes the last byte of the sequence.
                i += len - 1;
                continue;
            }
            // The run before the bad byte goes out first, and the next run starts after it, so
            // only this one byte is replaced and reading resumes at its neighbour.
            out.append(s.data() + run, i - run);
            run = i + 1;
            out += "\xEF\xBF\xBD";
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void TextWriter::newline_indent(std::size_t level) {
    out_ += '\n';
    out_.append(level * 2, ' ');
}

// Runs before each value. At the top level it writes nothing; after a key it only clears the flag,
// as key() has already written the separator and the colon; otherwise the value is an array
// element and gets its comma and line here.
void TextWriter::before_value() {
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (f.after_key) {
        f.after_key = false;
        return;
    }
    // An array element.
    if (f.members++ > 0) out_ += ',';
    if (layout_ == Layout::pretty) newline_indent(frames_.size());
}

// Call it only with an object open, since it takes the innermost frame as given. The member is
// counted here and not in before_value, so a key and its value count once.
void TextWriter::key(std::string_view k) {
    Frame& f = frames_.back();
    if (f.members++ > 0) out_ += ',';
    if (layout_ == Layout::pretty) newline_indent(frames_.size());
    append_string(out_, k);
    out_ += layout_ == Layout::pretty ? ": " : ":";
    f.after_key = true;
}

void TextWriter::open(char bracket) {
    // Must come before the push, so that the new container is counted and separated as an item of
    // its parent.
    before_value();
    out_ += bracket;
    frames_.push_back({});
}

void TextWriter::close(char bracket) {
    bool had_members = frames_.back().members > 0;
    // Popped before the line break, so the closing bracket lines up with the parent's level. An
    // empty container gets no break and stays {} or [] in the pretty layout too.
    frames_.pop_back();
    if (had_members && layout_ == Layout::pretty) newline_indent(frames_.size());
    out_ += bracket;
}

void TextWriter::begin_object() { open('{'); }
void TextWriter::end_object() { close('}'); }
void TextWriter::begin_array() { open('['); }
void TextWriter::end_array() { close(']'); }

void TextWriter::null() {
    before_value();
    out_ += "null";
}

void TextWriter::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void TextWriter::u64(std::uint64_t v) {
    before_value();
    append_u64(out_, v);
}

void TextWriter::i64(std::int64_t v) {
    before_value();
    append_i64(out_, v);
}

void TextWriter::f64(double v) {
    before_value();
    append_f64(out_, v);
}

void TextWriter::whole_or_f64(double v) {
    before_value();
    append_whole_or_f64(out_, v);
}

void TextWriter::string(std::string_view v) {
    before_value();
    append_string(out_, v);
}

// Walks the tree by recursion through the same public calls a record's writer uses, so nested
// values get the same separators and indentation.
void TextWriter::value(const Value& v) {
    switch (v.type()) {
        case Value::value_t::object:
            begin_object();
            for (const auto& [k, member] : v.get_ref<const Value::object_t&>()) {
                key(k);
                value(member);
            }
            end_object();
            return;
        case Value::value_t::array:
            begin_array();
            for (const auto& element : v.get_ref<const Value::array_t&>()) value(element);
            end_array();
            return;
        case Value::value_t::string:
            string(v.get_ref<const std::string&>());
            return;
        case Value::value_t::boolean:
            boolean(v.get<bool>());
            return;
        case Value::value_t::number_unsigned:
            u64(v.get<std::uint64_t>());
            return;
        case Value::value_t::number_integer:
            i64(v.get<std::int64_t>());
            return;
        case Value::value_t::number_float:
            f64(v.get<double>());
            return;
        // Null lands here, and so does a kind JSON text cannot hold, such as binary data.
        default:
            null();
            return;
    }
}

void append_value(std::string& out, const Value& v, Layout layout) {
    // The value gets a writer of its own, so its indentation starts at level zero whatever `out`
    // already holds.
    TextWriter w(layout);
    w.value(v);
    out += w.text();
}

std::string dump(const Value& v, Layout layout) {
    TextWriter w(layout);
    w.value(v);
    return w.take();
}

}  // namespace tickreel::json

namespace tickreel::json_text {

void write_str(TextWriter& w, std::string_view key, std::string_view v) {
    w.key(key);
    w.string(v);
}

void write_opt_string(TextWriter& w, std::string_view key, const std::optional<std::string>& v) {
    write_opt_str(w, key, v ? std::optional<std::string_view>(*v) : std::nullopt);
}

// An absent value still writes its key, with null, so the record's set of keys does not depend on
// its data. The other optional field operations do the same.
void write_opt_str(TextWriter& w, std::string_view key, std::optional<std::string_view> v) {
    w.key(key);
    if (v)
        w.string(*v);
    else
        w.null();
}

void write_str_list(TextWriter& w, std::string_view key, std::span<const std::string> v) {
    w.key(key);
    w.begin_array();
    for (const auto& s : v) w.string(s);
    w.end_array();
}

void write_i64_list(TextWriter& w, std::string_view key, std::span<const std::int64_t> v) {
    w.key(key);
    w.begin_array();
    for (auto n : v) w.i64(n);
    w.end_array();
}

void write_bool(TextWriter& w, std::string_view key, bool v) {
    w.key(key);
    w.boolean(v);
}

void write_u32(TextWriter& w, std::string_view key, std::uint32_t v) {
    w.key(key);
    w.u64(v);
}

void write_u64(TextWriter& w, std::string_view key, std::uint64_t v) {
    w.key(key);
    w.u64(v);
}

void write_i64(TextWriter& w, std::string_view key, std::int64_t v) {
    w.key(key);
    w.i64(v);
}

void write_opt_i64(TextWriter& w, std::string_view key, std::optional<std::int64_t> v) {
    w.key(key);
    if (v)
        w.i64(*v);
    else
        w.null();
}

void write_f64(TextWriter& w, std::string_view key, double v) {
    w.key(key);
    w.f64(v);
}

void write_opt_f64(TextWriter& w, std::string_view key, std::optional<double> v) {
    w.key(key);
    if (v)
        w.f64(*v);
    else
        w.null();
}

void write_whole_or_f64(TextWriter& w, std::string_view key, double v) {
    w.key(key);
    w.whole_or_f64(v);
}

// Writes no key, so the caller must have opened an array or written the key itself.
void write_whole_or_f64(TextWriter& w, double v) { w.whole_or_f64(v); }

void write_opt_value(TextWriter& w, std::string_view key, const std::optional<json::Value>& v) {
    w.key(key);
    if (v)
        w.value(*v);
    else
        w.null();
}

void write_null(TextWriter& w, std::string_view key) {
    w.key(key);
    w.null();
}

}  // namespace tickreel::json_text
