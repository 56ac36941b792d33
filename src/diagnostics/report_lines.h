// The diagnostics report's line forms: labelled lines padded to 18 characters, continuation lines, and
// the one set of words for how long ago something happened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tickreel::diagnostics {

inline constexpr std::size_t kLabelWidth = 18;

// "{label}:" filled with spaces to 18 characters (none past that), the value, a line feed.
void write_labelled_line(std::string& out, std::string_view label, std::string value);
void write_labelled_pair(std::string& out, std::string_view label, std::string_view value);
// 18 spaces, the value, a line feed.
void write_value_line(std::string& out, std::string value);
// The first value labelled, the rest as continuation lines.
void write_labelled_lines(std::string& out, std::string_view label, const std::vector<std::string>& values);

// "never", "just now", "{} s ago", "{} min ago", "{} h ago" (below 48 h) or "{} days ago".
std::string time_ago(bool known, std::int64_t when, std::int64_t now);
std::string time_ago(std::optional<std::int64_t> when, std::int64_t now);

// The member `key` of an object when it is a text.
std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key);
// The parts with `separator` between them.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// A number with one decimal, the nearest such value.
std::string one_decimal(double value);
// Bytes as GiB with one decimal and " GB".
std::string gib_text(std::uint64_t bytes);

}  // namespace tickreel::diagnostics
