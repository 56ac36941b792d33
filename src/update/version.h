// Version texts compared as semantic versions.
#pragma once

#include <string_view>

namespace tickreel::update {

// Equal as semantic versions (build metadata aside) when both texts are ones, else equal as texts.
bool same_version(std::string_view a, std::string_view b);

}  // namespace tickreel::update
