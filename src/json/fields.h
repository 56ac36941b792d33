// A record written from its field table: each entry a key and a member (or a writer of its own for a value
// that is worked out or spelled otherwise), in the record's declared key order. A member that is itself a
// record, or a list of records, is written from that record's table, found by `record_fields`. The writer
// says how the record's float figures are written, nested records included. A table of members only reads
// the record back too (read_fields): its keys and their `required` marks are the reader's declared keys.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace tickreel::json_text {

// How float figures are written: always as floats (an answer: 90.0), or whole ones as integers (the clean copy
// of a friend's replay data: 90).
enum class Figures { floats, whole_as_integers };

// Whether a key is always there. `optional`: always written (null when absent), may be missing when read;
// `required`: a record read without it fails with "missing field `key`"; `when_set`: written only when the
// member holds something (true, not empty, present), may be missing when read.
enum class Presence { optional, required, when_set };
inline constexpr Presence required = Presence::required;
inline constexpr Presence when_set = Presence::when_set;

template <typename T, typename M>
struct Field {
    std::string_view key;
    M T::*member;
    Presence presence = Presence::optional;
};

template <typename T>
struct Written {
    std::string_view key;
    void (*write)(TextWriter& w, std::string_view key, const T& record);
};

// A key whose value is a member of one of the record's members (an answer that carries a record's keys
// beside its own).
template <typename T, typename S, typename M>
struct Inner {
    std::string_view key;
    S T::*outer;
    M S::*member;
    Presence presence = Presence::optional;
};

// A key whose value is spelled otherwise than its member's kind, written and read back by its own functions.
template <typename T>
struct Spelled {
    std::string_view key;
    void (*write)(TextWriter& w, std::string_view key, const T& record);
    Status (*read)(json::Reader& r, T& record);
    Presence presence = Presence::optional;
};

// A record type names its table with `constexpr auto record_fields(std::type_identity<T>)` beside it.
template <typename T>
concept Record = requires {
    record_fields(std::type_identity<T>{});
};

template <Record T>
void write_record(TextWriter& w, const T& record, Figures figures = Figures::floats);

inline void write_figure(TextWriter& w, std::string_view key, double v, Figures figures) {
    if (figures == Figures::floats) return write_f64(w, key, v);
    write_whole_or_f64(w, key, v);
}
// Null when absent.
inline void write_figure(TextWriter& w, std::string_view key, const std::optional<double>& v, Figures figures) {
    if (!v) return write_null(w, key);
    write_figure(w, key, *v, figures);
}

// The members' writers: a figure follows the writer's `Figures`, every other value has one form.
inline void write_member(TextWriter& w, std::string_view key, double v, Figures figures) {
    write_figure(w, key, v, figures);
}
inline void write_member(TextWriter& w, std::string_view key, const std::optional<double>& v, Figures figures) {
    write_figure(w, key, v, figures);
}

inline void write_member(TextWriter& w, std::string_view key, std::int64_t v, Figures) { write_i64(w, key, v); }
inline void write_member(TextWriter& w, std::string_view key, std::uint64_t v, Figures) { write_u64(w, key, v); }
inline void write_member(TextWriter& w, std::string_view key, std::uint32_t v, Figures) { write_u32(w, key, v); }
inline void write_member(TextWriter& w, std::string_view key, const std::optional<bool>& v, Figures) {
    if (!v) return write_null(w, key);
    write_bool(w, key, *v);
}
inline void write_member(TextWriter& w, std::string_view key, bool v, Figures) { write_bool(w, key, v); }
inline void write_member(TextWriter& w, std::string_view key, const std::string& v, Figures) { write_str(w, key, v); }
inline void write_member(TextWriter& w, std::string_view key, const std::optional<std::string>& v, Figures) {
    write_opt_string(w, key, v);
}
inline void write_member(TextWriter& w, std::string_view key, const std::optional<std::int64_t>& v, Figures) {
    write_opt_i64(w, key, v);
}
inline void write_member(TextWriter& w, std::string_view key, const std::optional<json::Value>& v, Figures) {
    write_opt_value(w, key, v);
}
inline void write_member(TextWriter& w, std::string_view key, const std::vector<std::string>& v, Figures) {
    write_str_list(w, key, v);
}
inline void write_member(TextWriter& w, std::string_view key, const std::vector<std::int64_t>& v, Figures) {
    write_i64_list(w, key, v);
}
inline void write_member(TextWriter& w, std::string_view key, const std::optional<std::vector<std::string>>& v,
                         Figures) {
    if (!v) return write_null(w, key);
    write_str_list(w, key, *v);
}

template <Record R>
void write_member(TextWriter& w, std::string_view key, const R& record, Figures figures) {
    w.key(key);
    write_record(w, record, figures);
}

template <Record R>
void write_member(TextWriter& w, std::string_view key, const std::optional<R>& record, Figures figures) {
    if (!record) return write_null(w, key);
    write_member(w, key, *record, figures);
}

template <Record R>
void write_member(TextWriter& w, std::string_view key, const std::vector<R>& records, Figures figures) {
    w.key(key);
    w.begin_array();
    for (const auto& record : records) write_record(w, record, figures);
    w.end_array();
}

// Whether a `when_set` member is written.
template <typename M>
bool holds_something(const M& v) {
    if constexpr (std::is_same_v<M, bool>) {
        return v;
    } else if constexpr (requires { v.has_value(); }) {
        return v.has_value();
    } else if constexpr (requires { v.empty(); }) {
        return !v.empty();
    } else {
        return true;
    }
}

template <typename T, typename M>
void write_field(TextWriter& w, const T& record, const Field<T, M>& field, Figures figures) {
    if (field.presence == Presence::when_set && !holds_something(record.*field.member)) return;
    write_member(w, field.key, record.*field.member, figures);
}

template <typename T>
void write_field(TextWriter& w, const T& record, const Written<T>& field, Figures) {
    field.write(w, field.key, record);
}

template <typename T, typename S, typename M>
void write_field(TextWriter& w, const T& record, const Inner<T, S, M>& field, Figures figures) {
    write_member(w, field.key, record.*field.outer.*field.member, figures);
}

template <typename T>
void write_field(TextWriter& w, const T& record, const Spelled<T>& field, Figures) {
    field.write(w, field.key, record);
}

// The members of `record` by `fields`, inside an object the caller has opened.
template <typename T, typename... F>
void write_fields(TextWriter& w, const T& record, const std::tuple<F...>& fields, Figures figures = Figures::floats) {
    std::apply([&](const auto&... field) { (write_field(w, record, field, figures), ...); }, fields);
}

template <Record T>
void write_record(TextWriter& w, const T& record, Figures figures) {
    w.begin_object();
    write_fields(w, record, record_fields(std::type_identity<T>{}), figures);
    w.end_object();
}

// Reading a record back by its table. Each member kind has one reader; an optional member reads null as absent.
inline Status read_member(json::Reader& r, std::string& out) { return json::assign(json::read_text(r), out); }
inline Status read_member(json::Reader& r, std::int64_t& out) { return json::assign(json::read_i64(r), out); }
inline Status read_member(json::Reader& r, std::uint32_t& out) {
    auto v = json::read_unsigned(r, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!v) return std::unexpected(std::move(v.error()));
    out = static_cast<std::uint32_t>(*v);
    return {};
}
inline Status read_member(json::Reader& r, std::uint64_t& out) { return json::assign(json::read_u64(r), out); }
inline Status read_member(json::Reader& r, double& out) { return json::assign(json::read_f64(r), out); }
inline Status read_member(json::Reader& r, bool& out) { return json::assign(json::read_boolean(r), out); }
inline Status read_member(json::Reader& r, json::Value& out) { return json::assign(r.read_value(), out); }
template <typename M>
Status read_member(json::Reader& r, std::optional<M>& out);
template <typename M>
Status read_member(json::Reader& r, std::vector<M>& out);
template <Record R>
Status read_member(json::Reader& r, R& out);
template <Record T>
Status read_fields(json::Reader& r, std::string_view name, T& record);

template <typename M>
Result<M> read_member_value(json::Reader& r) {
    M value{};
    if (Status s = read_member(r, value); !s) return std::unexpected(std::move(s.error()));
    return value;
}

template <typename M>
Status read_member(json::Reader& r, std::optional<M>& out) {
    return json::assign_optional(r, out, read_member_value<M>);
}

template <typename M>
Status read_member(json::Reader& r, std::vector<M>& out) {
    return json::assign(json::read_list<M>(r, read_member_value<M>), out);
}

// A member that is itself a record, read by its table under the name `record_name` gives it.
template <Record R>
Status read_member(json::Reader& r, R& out) {
    return read_fields(r, record_name(std::type_identity<R>{}), out);
}

// The reader's declared keys of a table, in its order.
template <typename... F>
constexpr std::array<json::Field, sizeof...(F)> declared_keys(const std::tuple<F...>& fields) {
    return std::apply(
        [](const auto&... field) {
            return std::array<json::Field, sizeof...(F)>{{{field.key, field.presence == Presence::required}...}};
        },
        fields);
}

template <typename T, typename M>
Status read_field(json::Reader& r, T& record, const Field<T, M>& field) {
    return read_member(r, record.*field.member);
}

template <typename T, typename S, typename M>
Status read_field(json::Reader& r, T& record, const Inner<T, S, M>& field) {
    return read_member(r, record.*field.outer.*field.member);
}

template <typename T>
Status read_field(json::Reader& r, T& record, const Spelled<T>& field) {
    return field.read(r, record);
}

// The value of the table's `index`th key, read into its member.
template <typename T, typename... F>
Status read_field_at(json::Reader& r, T& record, const std::tuple<F...>& fields, std::size_t index) {
    Status out;
    std::size_t at = 0;
    auto read_one = [&](const auto& field) {
        if (at++ == index) out = read_field(r, record, field);
    };
    std::apply([&](const auto&... field) { (read_one(field), ...); }, fields);
    return out;
}

// Reads one object into `record` by its table, as json::read_record does: undeclared keys skipped, a key
// given twice or a required one missing refused. `name` is the record's name in "expected struct {name}".
template <Record T>
Status read_fields(json::Reader& r, std::string_view name, T& record) {
    static constexpr auto fields = record_fields(std::type_identity<T>{});
    static constexpr auto keys = declared_keys(fields);
    return json::read_record(r, {name, keys}, [&](std::size_t i) { return read_field_at(r, record, fields, i); });
}

// As read_fields, or from an array of the values in the table's order (json::read_record_or_array).
template <Record T>
Status read_fields_or_array(json::Reader& r, std::string_view name, T& record) {
    static constexpr auto fields = record_fields(std::type_identity<T>{});
    static constexpr auto keys = declared_keys(fields);
    return json::read_record_or_array(r, {name, keys},
                                      [&](std::size_t i) { return read_field_at(r, record, fields, i); });
}

}  // namespace tickreel::json_text
