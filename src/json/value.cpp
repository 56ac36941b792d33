/*
 * Builds JSON objects field by field and reads string lists back out. The put_ functions find
 * their place through slot and convert through the from_ functions, which decide how a number is
 * stored and what becomes null. An absent optional is written as an explicit null, so its key is
 * still present.
 */
#include "json/value.h"

#include <cmath>

#include "base/text.h"

namespace tickreel::json_value {

namespace {

Value& slot(Value& obj, std::string_view key) {
    // Anything that is not an object, a fresh null value included, is replaced by an empty one,
    // and its old content is lost. A key already present is overwritten by the caller's
    // assignment.
    if (!obj.is_object()) obj = Value::object();
    return obj.get_ref<Value::object_t&>()[std::string(key)];
}

}  // namespace

void put_str(Value& obj, std::string_view key, std::string_view v) { slot(obj, key) = std::string(v); }

void put_opt_string(Value& obj, std::string_view key, const std::optional<std::string>& v) {
    slot(obj, key) = from_opt_string(v);
}

Status put_opt_path(Value& obj, std::string_view key, const std::optional<std::filesystem::path>& v) {
    // Checked before slot is called, so a refused path leaves obj untouched.
    if (v && !text::valid_utf8(v->native())) return fail("path contains invalid UTF-8 characters");
    slot(obj, key) = v ? Value(v->native()) : Value();
    return {};
}

void put_bool(Value& obj, std::string_view key, bool v) { slot(obj, key) = v; }
void put_u32(Value& obj, std::string_view key, std::uint32_t v) { slot(obj, key) = from_u64(v); }
void put_u64(Value& obj, std::string_view key, std::uint64_t v) { slot(obj, key) = from_u64(v); }
void put_i64(Value& obj, std::string_view key, std::int64_t v) { slot(obj, key) = from_i64(v); }

void put_opt_i64(Value& obj, std::string_view key, std::optional<std::int64_t> v) {
    slot(obj, key) = v ? from_i64(*v) : Value();
}

void put_f64(Value& obj, std::string_view key, double v) { slot(obj, key) = from_f64(v); }

void put_opt_f64(Value& obj, std::string_view key, std::optional<double> v) {
    slot(obj, key) = v ? from_f64(*v) : Value();
}

void put_opt_value(Value& obj, std::string_view key, const std::optional<Value>& v) {
    slot(obj, key) = v ? *v : Value();
}

void put_value(Value& obj, std::string_view key, Value v) { slot(obj, key) = std::move(v); }

Value from_u64(std::uint64_t v) { return Value(static_cast<Value::number_unsigned_t>(v)); }

Value from_i64(std::int64_t v) {
    // Non-negative values take the unsigned type, as Number does in the reader: 5 is stored
    // unsigned, -5 signed.
    if (v >= 0) return from_u64(static_cast<std::uint64_t>(v));
    return Value(static_cast<Value::number_integer_t>(v));
}

// JSON has no form for NaN or infinity, so both become null.
Value from_f64(double v) { return std::isfinite(v) ? Value(v) : Value(); }

Value whole_or_f64(double v) {
    // The bound is tested before the cast, which needs a value in the signed 64-bit range. NaN and
    // infinity fail it and end as null through from_f64. Below the bound 3.0 is stored as the
    // integer 3, while 3.5 stays a float.
    if (std::fabs(v) < json::whole_bound && v == std::trunc(v)) return from_i64(static_cast<std::int64_t>(v));
    return from_f64(v);
}

Value from_f64_list(std::span<const double> v) {
    Value out = Value::array();
    // A value that is not finite becomes a null element, so the list keeps its length and
    // positions.
    for (double d : v) out.push_back(from_f64(d));
    return out;
}

Value from_opt_string(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }

std::vector<std::string> next_array_string(const Value* v) {
    std::vector<std::string> out;
    if (!v || !v->is_array()) return out;
    for (const auto& item : *v)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

std::vector<std::string> next_array_string(const std::optional<Value>& v) {
    return next_array_string(v ? &*v : nullptr);
}

std::vector<std::string> next_array_string(const Value& obj, std::string_view key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    // A missing key gives the same empty list as a value that is no array.
    return next_array_string(it == obj.end() ? nullptr : &*it);
}

}  // namespace tickreel::json_value
