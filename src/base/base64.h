// Standard base64 (RFC 4648: A-Z, a-z, 0-9, "+", "/", padded with "=", no line breaks).
#pragma once

#include <string>
#include <string_view>

namespace tickreel {

std::string to_base64(std::string_view bytes);

}  // namespace tickreel
