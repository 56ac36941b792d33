// Dink's notifications: taking the notification's JSON out of a webhook post (a multipart/form-data body
// with a "payload_json" part, or the whole body), and turning a notification into at most one game event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tickreel::dink {

using Value = nlohmann::json;

// The refusal texts, which are also the 400 bodies.
inline constexpr std::string_view kNoBoundary = "multipart body without a boundary";
inline constexpr std::string_view kNoPayload = "no payload_json in the multipart body";
inline constexpr std::string_view kNotNotification = "not a Dink notification";

// The Content-Type header as the handler reads it: the empty text when it is missing or holds a byte
// other than TAB or visible ASCII.
std::string_view content_type_text(std::optional<std::string_view> header);

// The value of parameter `name` (ASCII case-insensitive) of a header value such as a Content-Type,
// without surrounding double quotes; nothing when the value has no ";" or no such parameter.
std::optional<std::string_view> header_param(std::string_view value, std::string_view name);

// The first position of `needle` (never empty) at or after `start`; nothing when absent or when
// `start` lies past the end. Linear in the haystack whatever the needle.
std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view needle, std::size_t start);

// The notification's JSON text: the "payload_json" part of a multipart/form-data body, or the whole body
// for any other media type. A refusal is one of kNoBoundary and kNoPayload. The view points into `body`.
std::expected<std::string_view, std::string_view> extract_payload_json(std::string_view content_type,
                                                                       std::string_view body);

// Seconds of an ISO 8601 duration of days, hours, minutes and seconds ("PT1M23.4S", "P1DT2H"), to the
// nearest thousandth; nothing when it doesn't read.
std::optional<double> parse_iso_duration(std::optional<std::string_view> text);

// The element with the largest priceEach × quantity (the last of equals); nothing for an empty list.
const Value* most_valuable_item(const Value& items);

// A JSON integer that fits a signed 64-bit integer; a fraction, an exponent, a larger integer, another
// type or no value at all give nothing.
std::optional<std::int64_t> whole_number(const Value* value);

// The "name" text of an object, or nothing.
std::optional<std::string> get_name_field(const Value* value);

// The game event of a notification (an object with a text "type"), or nothing for the notifications
// that make none. `received_ms`: Unix milliseconds when the post arrived.
std::optional<Value> to_game_event(const Value& notification, std::int64_t received_ms);

}  // namespace tickreel::dink
