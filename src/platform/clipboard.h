// The desktop's clipboard, through GTK on the main loop, where GTK must be used.
#pragma once

#include <string>

#include "base/error.h"

namespace tickreel::platform {

// Puts `text` on the clipboard as it stands and asks a clipboard manager, when there is one, to keep it
// after the program ends. Callable from any thread; it waits for the main loop to have done it. Fails
// with "can't open the clipboard: there's no display" where GTK has no display.
Status copy_to_clipboard(const std::string& text);

}  // namespace tickreel::platform
