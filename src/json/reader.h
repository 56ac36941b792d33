// The strict pull reader for the documents the system reads back (config.json, meta.json, index.jsonl lines,
// replay data, imports). Repeated keys, nesting of 128 levels, anything after the top-level value and
// malformed text are refused; every failure names where reading stopped: "... at line L column C".
//
// Two faces: json::parse turns a whole document into an in-memory value; json::Reader lets a record's reader
// walk the text token by token and refuse a value of the wrong kind at its own position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tickreel::json {

using Value = nlohmann::json;

// Line and column (both from 1; column in bytes) where reading stopped.
struct Position {
    std::uint64_t line = 1;
    std::uint64_t column = 0;
};

// The kind of the next value, seen from its first byte; `end` when only white space is left.
enum class Kind { null, boolean, number, string, array, object, end };

// A number token keeps its sub-kind: an integer text that fits is unsigned (not negative) or negative;
// an integer text that fits neither, and every text with a fraction or exponent, is a float.
struct Number {
    enum class Type { unsigned_int, negative_int, floating };
    Type type = Type::unsigned_int;
    std::uint64_t u = 0;  // when unsigned_int
    std::int64_t i = 0;   // when negative_int
    double f = 0;         // when floating
    double as_f64() const;
};

// What a free value does with a key given twice in one object. Documents read whole as records refuse it;
// free values inside a record (game events, fight statistics) keep the key's last value.
enum class Duplicates { refuse, keep_last };

// Deepest nesting accepted, the outermost array or object counting as level 1.
inline constexpr std::size_t max_depth = 127;

struct ReadOptions {
    Duplicates duplicates = Duplicates::refuse;
};

class Reader {
public:
    explicit Reader(std::string_view text, ReadOptions options = {});

    // Skips white space and tells what comes next, consuming nothing else.
    Result<Kind> peek();

    // Objects: begin_object consumes "{"; next_key gives each member's key with its colon consumed, or no
    // value once the closing "}" is consumed. The key view stays valid until the next call on the reader.
    Status begin_object();
    Result<std::optional<std::string_view>> next_key();
    // next_key in two steps, for a reader that judges the key before anything after it is read.
    Result<std::optional<std::string_view>> next_key_before_colon();
    Status take_colon();
    // Arrays: begin_array consumes "["; next_element is true before each element, false once "]" is consumed.
    Status begin_array();
    Result<bool> next_element();

    Status read_null();
    // True (and consumed) when the next value is null; false, consuming nothing, otherwise.
    Result<bool> take_null();
    Result<bool> read_bool();
    Result<Number> read_number();
    // The view stays valid until the next call on the reader.
    Result<std::string_view> read_string_view();
    Result<std::string> read_string();
    // Reads and drops one value of any shape, without recursion.
    Status skip_value();
    // Reads and drops one value without taking nesting levels: any depth is accepted, at one byte of memory
    // per open bracket, so a text from outside bounds it by its own length. Strings are only scanned for
    // their end: a raw control character or a malformed escape still fails, their bytes are not checked.
    Status skip_value_unleveled();
    // One free value; objects obey the reader's Duplicates option.
    Result<Value> read_value();
    // Only white space may be left: else "trailing characters".
    Status finish();

    // Where reading stopped: the last byte consumed (the last byte of a value just read).
    Position position() const;
    // The next byte, not yet consumed (where an unexpected byte stands).
    Position peek_position() const;
    // The closing quote of the key that next_key gave last (where a repeated key is reported).
    Position key_position() const;
    std::size_t offset() const { return pos_; }
    std::size_t depth() const { return stack_.size(); }

    // `message` followed by " at line L column C" of position(), peek_position() or key_position().
    Error error(std::string_view message) const;
    Error peek_error(std::string_view message) const;
    Error key_error(std::string_view message) const;

private:
    friend struct ValueBuilder;
    void skip_ws();
    Status open(char bracket);
    Status expect_literal(std::string_view word);
    Result<std::string_view> scan_string();
    Status scan_string_skip();
    Status skip_key_and_colon();
    Result<Number> scan_number();
    Position position_of(std::size_t index) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t key_end_ = 0;
    ReadOptions options_;
    std::vector<std::uint8_t> stack_;  // per open container: 1 while no member has been read yet
    std::string scratch_;
};

// A whole document as a free value: the value, then only white space.
Result<Value> parse(std::string_view text, ReadOptions options = {});

// The fixed messages of record readers.
std::string duplicate_field(std::string_view key);  // duplicate field `k`
std::string missing_field(std::string_view key);    // missing field `k`
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view word, std::span<const std::string_view> expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" ("there are no fields" when empty).
std::string expected_words(std::span<const std::string_view> words);
// "null", "boolean `true`", "integer `5`", "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe(const Number& n);

// Typed reads for record readers: the value must be of the field's kind, else
// "invalid type: {found}, expected {what}" or, for an integer outside the range, "invalid value: ...",
// with the position after the offending value. `what` is the kind's word: "u32", "i64", "a string", ...
Result<std::uint64_t> read_unsigned(Reader& r, std::uint64_t max, std::string_view what);
Result<std::int64_t> read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view what);
Result<double> read_f64(Reader& r);        // any number, "f64"
Result<bool> read_boolean(Reader& r);      // "a boolean"
Result<std::string> read_text(Reader& r);  // "a string"
// Consumes the next value when it is a scalar and gives "invalid type: {found}, expected {what}";
// an array or object is left unread and reported as "sequence" or "map".
Error invalid_type(Reader& r, std::string_view what);

Result<std::int64_t> read_i64(Reader& r);   // any integer of the signed 64-bit range, "i64"
Result<std::uint64_t> read_u64(Reader& r);  // "u64"

// A record reader's step: the value read, stored in its field.
template <typename T>
Status assign(Result<T> value, T& out) {
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
}

// An optional field: null leaves it absent, anything else is read by `read` (a function of the reader).
template <typename T, typename Read>
Status assign_optional(Reader& r, std::optional<T>& out, Read&& read) {
    auto null = r.take_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) {
        out.reset();
        return {};
    }
    Result<T> value = read(r);
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
}

// A JSON array whose elements `read` reads one by one.
template <typename T, typename Read>
Result<std::vector<T>> read_list(Reader& r, Read&& read) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::array) return std::unexpected(invalid_type(r, "a sequence"));
    if (auto s = r.begin_array(); !s) return std::unexpected(std::move(s.error()));
    std::vector<T> out;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return out;
        Result<T> value = read(r);
        if (!value) return std::unexpected(std::move(value.error()));
        out.push_back(std::move(*value));
    }
}

// A record's declared keys, in declared order, for read_record.
struct Field {
    std::string_view name;
    bool required = false;
};

struct RecordShape {
    std::string_view name;  // the record's name: a value that is not an object is "expected struct {name}"
    std::span<const Field> fields;
    bool refuse_unknown = false;  // a few request bodies refuse keys they do not declare
};

// Where a declared key's name sits in the shape, or fields.size() when it is not declared.
std::size_t field_index(const RecordShape& shape, std::string_view key);
// The message for a key given twice, refused where the key stands.
Error duplicate_error(const Reader& r, std::string_view key);
// "unknown field `k`, expected ..." listing the declared keys.
Error unknown_field_error(const Reader& r, const RecordShape& shape, std::string_view key);
// At the closing brace: the first required key not seen fails with "missing field `k`".
Status check_required(const Reader& r, const RecordShape& shape, const std::vector<bool>& seen);

// At the "]" of a record's array of `count` values: fails when a field from `count` on is required.
Status check_array_length(const Reader& r, const RecordShape& shape, std::size_t count);

// Reads one object as a record: `read_field(i)` reads the value of declared key i (and may use take_null for
// optional keys); undeclared keys are skipped (or refused); a declared key given twice fails with
// "duplicate field `k`"; a missing required key with "missing field `k`". All with their position.
template <typename ReadField>
Status read_record(Reader& r, const RecordShape& shape, ReadField&& read_field) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::object) return std::unexpected(invalid_type(r, "struct " + std::string(shape.name)));
    if (auto s = r.begin_object(); !s) return s;
    std::vector<bool> seen(shape.fields.size());
    // Records are mostly read as they were written, in declared order: the key after the last one is
    // tried first.
    std::size_t next = 0;
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        const bool in_order = next < shape.fields.size() && shape.fields[next].name == **key;
        std::size_t i = in_order ? next : field_index(shape, **key);
        next = i + 1;
        if (i == shape.fields.size()) {
            if (shape.refuse_unknown) return std::unexpected(unknown_field_error(r, shape, **key));
            if (auto s = r.skip_value(); !s) return s;
            continue;
        }
        if (seen[i]) return std::unexpected(duplicate_error(r, shape.fields[i].name));
        seen[i] = true;
        if (Status s = read_field(i); !s) return s;
    }
    return check_required(r, shape, seen);
}

// Reads a record written as an object (as read_record) or as an array holding its values in declared order:
// trailing optional values may be left out; a required one missing is "invalid length N, expected struct
// {name} with {count} elements"; more values than fields are "trailing characters".
template <typename ReadField>
Status read_record_or_array(Reader& r, const RecordShape& shape, ReadField&& read_field) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != Kind::array) return read_record(r, shape, read_field);
    if (auto s = r.begin_array(); !s) return s;
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return check_array_length(r, shape, i);
        if (Status s = read_field(i); !s) return s;
    }
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return std::unexpected(r.peek_error("trailing characters"));
    return {};
}

}  // namespace tickreel::json
