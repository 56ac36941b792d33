#include "platform/display.h"

#include <cstdlib>

namespace tickreel::platform {

Display display_at_start(bool force_headless) {
    Display display;
    if (const char* name = std::getenv("DISPLAY"); name && *name) display.name = name;
    display.headless = force_headless || !display.has_x();
    return display;
}

}  // namespace tickreel::platform
