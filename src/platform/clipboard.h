// The desktop's clipboard, through GTK on the main loop, where GTK must be used. Its code is in the shell
// module (clipboard_gtk.cpp), which the program reaches through its desktop (app/desktop.h).
#pragma once

#include <string>

#include "base/error.h"

namespace tickreel::platform {

// Puts `text` on the clipboard as it stands and asks a clipboard manager, when there is one, to keep it
// after the program ends. Callable from any thread; it waits for the main loop to have done it. Fails
// with `no_clipboard`'s refusal where GTK has no display.
Status copy_to_clipboard(const std::string& text);

// The refusal where there is no display to hold a clipboard.
inline Status no_clipboard(const std::string&) { return fail("can't open the clipboard: there's no display"); }

}  // namespace tickreel::platform
