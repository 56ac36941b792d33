// Version texts compared as semantic versions, build metadata included.
#pragma once

#include <optional>
#include <string_view>

namespace tickreel::update {

// The running program's own version.
inline constexpr std::string_view kRunningVersion = TICKREEL_VERSION;

enum class Newer { Yes, No, NotComparable };

// A semantic version: three numbers without leading zeros, an optional "-" pre-release and "+" build.
bool is_version(std::string_view text);

// Whether `a` is greater than `b`; not comparable when either isn't a version.
Newer is_newer(std::string_view a, std::string_view b);

// Equal in all five parts when both texts are versions, else equal byte for byte.
bool same_version(std::string_view a, std::string_view b);

}  // namespace tickreel::update
