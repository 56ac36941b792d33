// Small text helpers for what the game's plugins send: the lower-casing that matters when only ASCII is
// compared afterwards, and ASCII case-insensitive comparison. (Trimming and counting: state/text_util.h.)
#pragma once

#include <string>
#include <string_view>

namespace tickreel::intake {

// Unicode lower-casing as far as it can bring out ASCII: A-Z, U+0130 (to "i" and U+0307) and the Kelvin
// sign U+212A (to "k"). Every other character is left as it is; no other character lower-cases to
// ASCII, so an ASCII search or an ASCII-only key over the result is the same as over full lower-casing.
std::string lower_for_ascii_match(std::string_view s);

bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace tickreel::intake
