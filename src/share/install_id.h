// This installation's identifier: random, made by the program once, sent with requests to the maker's site
// so that its limits count per installation.
#pragma once

#include <string>

#include "state/app_state.h"

namespace tickreel::share {

// The valid id in the settings, else a new one of 32 hexadecimal digits, stored in the settings and saved
// in config.json (a failed save is logged and the new id is used all the same).
std::string get_or_make_install_id(state::AppState& state);

}  // namespace tickreel::share
