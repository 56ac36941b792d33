// Handing a folder, a file or a link to the desktop's own programs.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace tickreel::platform {

// Opens `target` with xdg-open (found on PATH; argv only, no shell). The opener runs on by itself: it is
// reaped here and isn't ended with the program.
Status open_with_desktop(const std::string& target);

// Shows `file` selected in the desktop's file manager (its D-Bus ShowItems), else opens its folder with
// xdg-open.
Status reveal_file(const std::filesystem::path& file);

// "file://" and the path with every byte but letters, digits, "/" and "-._~" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace tickreel::platform
