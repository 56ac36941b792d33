// Building in-memory JSON values field by field. The value's objects keep their keys in byte order, so a
// record built here prints its keys sorted whatever order the fields were put in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/writer.h"

namespace tickreel::json_value {

using json::Value;

// Each put_* sets one key of `obj` (made an object when it is null), replacing an earlier value of that key.
void put_str(Value& obj, std::string_view key, std::string_view v);
void put_opt_string(Value& obj, std::string_view key, const std::optional<std::string>& v);
// Fails with "path contains invalid UTF-8 characters" when the path's bytes are not UTF-8.
Status put_opt_path(Value& obj, std::string_view key, const std::optional<std::filesystem::path>& v);
void put_bool(Value& obj, std::string_view key, bool v);
void put_u32(Value& obj, std::string_view key, std::uint32_t v);
void put_u64(Value& obj, std::string_view key, std::uint64_t v);
void put_i64(Value& obj, std::string_view key, std::int64_t v);
void put_opt_i64(Value& obj, std::string_view key, std::optional<std::int64_t> v);
void put_f64(Value& obj, std::string_view key, double v);
void put_opt_f64(Value& obj, std::string_view key, std::optional<double> v);
void put_opt_value(Value& obj, std::string_view key, const std::optional<Value>& v);
void put_value(Value& obj, std::string_view key, Value v);

// Numbers in the value form keep their sub-kind: an integer is stored unsigned when not negative.
Value from_u64(std::uint64_t v);
Value from_i64(std::int64_t v);
// A float, or null when NaN or infinite.
Value from_f64(double v);
// An integer when whole and below json::whole_bound, null when not finite, else a float.
Value whole_or_f64(double v);

Value from_f64_list(std::span<const double> v);
Value from_opt_string(const std::optional<std::string>& v);

// The text items of an array, in order, as copies; other items are skipped. Absent or not an array: none.
std::vector<std::string> next_array_string(const Value* v);
std::vector<std::string> next_array_string(const std::optional<Value>& v);
// The text items of the array held by `obj[key]`; nothing when obj is not an object or the key is missing.
std::vector<std::string> next_array_string(const Value& obj, std::string_view key);

}  // namespace tickreel::json_value
