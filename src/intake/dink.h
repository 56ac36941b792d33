// Dink's notifications: turning a notification into at most one game event.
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

// The refusal text, which is also the 400 body.
inline constexpr std::string_view kNotNotification = "not a Dink notification";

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
