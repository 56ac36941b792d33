// Standard base64 (RFC 4648: A-Z, a-z, 0-9, "+", "/", padded with "=", no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tickreel {

std::string to_base64(std::string_view bytes);

// The bytes of padded base64, or none when the text is anything else: a length that isn't a multiple of 4,
// another character, "=" before the end, or unused bits that aren't zero (so each text has one meaning).
std::optional<std::string> from_base64(std::string_view text);

}  // namespace tickreel
