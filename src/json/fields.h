// A record written from its field table: each entry a key and a member (or a writer of its own for a value
// that is worked out or spelled otherwise), in the record's declared key order. A member that is itself a
// record, or a list of records, is written from that record's table, found by `record_fields`.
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
concept Record = requires { record_fields(std::type_identity<T>{}); };

template <Record T>
void write_record(TextWriter& w, const T& record);

inline void write_member(TextWriter& w, std::string_view key, std::int64_t v) { write_i64(w, key, v); }
inline void write_member(TextWriter& w, std::string_view key, std::uint64_t v) { write_u64(w, key, v); }
inline void write_member(TextWriter& w, std::string_view key, bool v) { write_bool(w, key, v); }
inline void write_member(TextWriter& w, std::string_view key, const std::string& v) { write_str(w, key, v); }
inline void write_member(TextWriter& w, std::string_view key, const std::optional<std::string>& v) {
    write_opt_string(w, key, v);
}
inline void write_member(TextWriter& w, std::string_view key, const std::optional<std::int64_t>& v) {
    write_opt_i64(w, key, v);
}
inline void write_member(TextWriter& w, std::string_view key, const std::vector<std::string>& v) {
    write_str_list(w, key, v);
}
inline void write_member(TextWriter& w, std::string_view key, const std::vector<std::int64_t>& v) {
    write_i64_list(w, key, v);
}
inline void write_member(TextWriter& w, std::string_view key, const std::optional<std::vector<std::string>>& v) {
    if (!v) return write_null(w, key);
    write_str_list(w, key, *v);
}

template <Record R>
void write_member(TextWriter& w, std::string_view key, const R& record) {
    w.key(key);
    write_record(w, record);
}

template <Record R>
void write_member(TextWriter& w, std::string_view key, const std::optional<R>& record) {
    if (!record) return write_null(w, key);
    write_member(w, key, *record);
}

template <Record R>
void write_member(TextWriter& w, std::string_view key, const std::vector<R>& records) {
    w.key(key);
    w.begin_array();
    for (const auto& record : records) write_record(w, record);
    w.end_array();
}

template <typename T, typename M>
void write_field(TextWriter& w, const T& record, const Field<T, M>& field) {
    write_member(w, field.key, record.*field.member);
}

template <typename T>
void write_field(TextWriter& w, const T& record, const Written<T>& field) {
    field.write(w, field.key, record);
}

// The members of `record` by `fields`, inside an object the caller has opened.
template <typename T, typename... F>
void write_fields(TextWriter& w, const T& record, const std::tuple<F...>& fields) {
    std::apply([&](const auto&... field) { (write_field(w, record, field), ...); }, fields);
}

template <Record T>
void write_record(TextWriter& w, const T& record) {
    w.begin_object();
    write_fields(w, record, record_fields(std::type_identity<T>{}));
    w.end_object();
}

}  // namespace tickreel::json_text
