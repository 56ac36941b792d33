// A shared library the program carries inside itself as bytes and loads only when it is needed, so the
// libraries it links aren't mapped by a run that never uses them.
#pragma once

#include <string_view>

#include "base/error.h"

namespace tickreel::platform {

// Loads the library held in `bytes` (listed as `name` in the process's maps) and gives the address of its
// symbol `entry`. The library stays loaded for the rest of the program.
Result<void*> load_carried_library(std::string_view name, std::string_view bytes, const char* entry);

}  // namespace tickreel::platform
