// Handing a folder, a file or a link to the desktop's own programs.
#pragma once

#include <string>

#include "base/error.h"

namespace tickreel::platform {

// Opens `target` with xdg-open (found on PATH; argv only, no shell). The opener runs on by itself: it is
// reaped here and isn't ended with the program.
Status open_with_desktop(const std::string& target);

}  // namespace tickreel::platform
