// tickreel: links: the installed copy registered as their handler, and the link a start was given.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "import/imports.h"

namespace tickreel::main {

// Makes tickreel: links open this copy when it is the installed one and TICKREEL_DATA is unset.
void register_link_scheme();

// Logs a link that came with other arguments, which no start opens.
void log_ignored_link(const std::vector<std::string>& args);

// Hands the start's link to the import. False when the program was started by a link that nothing took:
// it must end at once.
bool take_start_link(const std::vector<std::string>& args, import::Imports& imports);

}  // namespace tickreel::main
