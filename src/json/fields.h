// A record written from its field table: each entry a key and a member (or a writer of its own for a value
// that is worked out or spelled otherwise), in the record's declared key order. A member that is itself a
// record, or a list of records, is written from that record's table, found by `record_fields`. The writer
// says how the record's float figures are written, nested records included.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/writer.h"

namespace tickreel::json_text {

// How float figures are written: always as floats (an answer: 90.0), or whole ones as integers (the clean copy
// of a friend's replay data: 90).
enum class Figures { floats, whole_as_integers };

template <typename T, typename M>
struct Field {
    std::string_view key;
    M T::*member;
};

template <typename T>
struct Written {
    std::string_view key;
    void (*write)(TextWriter& w, std::string_view key, const T& record);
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
inline void write_member(TextWriter& w, std::string_view key, bool v, Figures) { write_bool(w, key, v); }
inline void write_member(TextWriter& w, std::string_view key, const std::string& v, Figures) { write_str(w, key, v); }
inline void write_member(TextWriter& w, std::string_view key, const std::optional<std::string>& v, Figures) {
    write_opt_string(w, key, v);
}
inline void write_member(TextWriter& w, std::string_view key, const std::optional<std::int64_t>& v, Figures) {
    write_opt_i64(w, key, v);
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

template <typename T, typename M>
void write_field(TextWriter& w, const T& record, const Field<T, M>& field, Figures figures) {
    write_member(w, field.key, record.*field.member, figures);
}

template <typename T>
void write_field(TextWriter& w, const T& record, const Written<T>& field, Figures) {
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

}  // namespace tickreel::json_text
