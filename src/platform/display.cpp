/*
 * Settles the display from the environment; an unset and an empty variable both end up headless.
 */
#include "platform/display.h"

#include "platform/environment.h"

namespace tickreel::platform {

Display display_at_start(bool force_headless) {
    Display display;
    display.name = env_value(EnvVar::display).value_or("");
    display.headless = force_headless || !display.has_x();
    return display;
}

}  // namespace tickreel::platform
