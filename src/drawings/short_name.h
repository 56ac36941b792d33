// The rule for short names that come from outside (a drawing's author): kept only when they can't be
// mistaken for an address, a path or an environment reference, with control and direction characters
// made harmless.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tickreel::drawings {

// A text of 1 to 40 UTF-16 units without "://", a backslash, a drive path (a letter and ":/" not inside a
// word) or a %NAME% reference; control and direction-formatting characters become U+FFFD. None otherwise.
std::optional<std::string> keep_short_name(const nlohmann::json* value);

}  // namespace tickreel::drawings
