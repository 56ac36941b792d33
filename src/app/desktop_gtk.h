// Inside the shell module: the GTK makers of the desktop's window and tray.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop.h"

namespace tickreel::main {

std::unique_ptr<ViewerWindow> open_viewer_window(ViewerSetup setup);

Result<std::unique_ptr<Tray>> build_indicator_tray(const std::vector<tray::MenuEntry>& entries,
                                           std::function<void(const std::string&)> chosen);

}  // namespace tickreel::main
