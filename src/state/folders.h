// Where the program keeps its files, and the rules for the folders the user may choose.
#pragma once

#include <filesystem>

namespace tickreel::folders {

// TICKREEL_DATA when it is a non-empty absolute path, else $XDG_DATA_HOME/tickreel (absolute only),
// else ~/.local/share/tickreel. Nothing is created here.
std::filesystem::path data_dir();

}  // namespace tickreel::folders
