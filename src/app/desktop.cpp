/*
 * Loads the windowed side from bytes linked into the program and calls its entry point to make the
 * desktop; a failed load or a refused display comes back as an error.
 */
#include "app/desktop.h"

#include "platform/carried_library.h"

// The module's bytes, put into the program by the build (cmake/shell.cmake).
extern "C" const char tickreel_shell_module_start[];
extern "C" const char tickreel_shell_module_end[];

namespace tickreel::main {

Result<std::unique_ptr<Desktop>> load_desktop() {
    const std::string_view bytes(tickreel_shell_module_start,
                                 static_cast<std::size_t>(tickreel_shell_module_end - tickreel_shell_module_start));
    auto entry = platform::load_carried_library("tickreel-shell", bytes, kOpenDesktopEntry);
    if (!entry) return fail(entry.error());
    // The entry hands over a raw owning pointer, null when GTK refuses the display.
    std::unique_ptr<Desktop> desktop(reinterpret_cast<OpenDesktop>(*entry)());
    if (!desktop) return fail("GTK can't open it");
    return desktop;
}

}  // namespace tickreel::main
