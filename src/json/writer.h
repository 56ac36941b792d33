// JSON text as every file and answer of the system writes it: exact number forms, RFC 8259 escaping,
// compact or 2-space pretty layout, keys in the order the record's writer puts them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tickreel::json {

using Value = nlohmann::json;

enum class Layout { compact, pretty };

// Largest magnitude (exclusive) that the whole-or-float rule still prints as an integer; a double holds it
// exactly and it stays below 2^63, so the conversion to a signed 64-bit integer is always defined.
inline constexpr double whole_bound = 9.2e18;

// Number and string forms, appended to `out`.
void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
// Shortest round-trip digits; plain notation for decimal exponents -5..15, else d.ddde±X; whole values keep
// ".0"; NaN and infinities print null.
void append_f64(std::string& out, double v);
// Integer when whole and below `whole_bound`, else as append_f64.
void append_whole_or_f64(std::string& out, double v);
// A quoted string: \" \\ \b \t \n \f \r, other C0 characters as \u00xx, everything else as its bytes
// (a byte that is not part of well-formed UTF-8 becomes U+FFFD).
void append_string(std::string& out, std::string_view s);

std::string format_f64(double v);

// A free value printed by the same rules; objects print their keys in byte order (the map's order).
void append_value(std::string& out, const Value& v, Layout layout = Layout::compact);
std::string dump(const Value& v, Layout layout = Layout::compact);

// Writes one document into a string, member by member. The record's writer opens and closes the objects
// and arrays and calls the field operations (json_text::write_*) in its declared key order.
class TextWriter {
public:
    explicit TextWriter(Layout layout = Layout::compact) : layout_(layout) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member, with its separator and colon.
    void key(std::string_view k);

    // Values: in an array each one is an element; in an object each follows a key().
    void null();
    void boolean(bool v);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f64(double v);
    void whole_or_f64(double v);
    void string(std::string_view v);
    void value(const Value& v);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent(std::size_t level);
    void open(char bracket);
    void close(char bracket);

    struct Frame {
        std::size_t members = 0;
        bool after_key = false;
    };
    Layout layout_;
    std::string out_;
    std::vector<Frame> frames_;
};

}  // namespace tickreel::json

// The field operations of the text writers. A record's writer calls one per key, in declared order.
namespace tickreel::json_text {

using json::TextWriter;

void write_str(TextWriter& w, std::string_view key, std::string_view v);
void write_opt_string(TextWriter& w, std::string_view key, const std::optional<std::string>& v);
void write_opt_str(TextWriter& w, std::string_view key, std::optional<std::string_view> v);
void write_str_list(TextWriter& w, std::string_view key, std::span<const std::string> v);
void write_i64_list(TextWriter& w, std::string_view key, std::span<const std::int64_t> v);
void write_bool(TextWriter& w, std::string_view key, bool v);
void write_u32(TextWriter& w, std::string_view key, std::uint32_t v);
void write_u64(TextWriter& w, std::string_view key, std::uint64_t v);
void write_i64(TextWriter& w, std::string_view key, std::int64_t v);
void write_opt_i64(TextWriter& w, std::string_view key, std::optional<std::int64_t> v);
void write_f64(TextWriter& w, std::string_view key, double v);
void write_opt_f64(TextWriter& w, std::string_view key, std::optional<double> v);
void write_whole_or_f64(TextWriter& w, std::string_view key, double v);
// A whole-or-float that is not a record field (an array element, a number of a nested record).
void write_whole_or_f64(TextWriter& w, double v);
void write_opt_value(TextWriter& w, std::string_view key, const std::optional<json::Value>& v);
void write_null(TextWriter& w, std::string_view key);

}  // namespace tickreel::json_text
