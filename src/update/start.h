// A version downloaded in an earlier run and never installed (the app wasn't quit cleanly): at start it
// is installed, forgotten, or left for later, at most one try a day per version.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "update/updates.h"

namespace tickreel::update {

// Any argument after the program's path is exactly "--minimized".
bool has_minimized_arg(const std::vector<std::string>& args);

enum class ArgKind { None, Minimized, Other };
// Only the program's path; the path and exactly "--minimized"; anything else, or no path. "--headless"
// doesn't count.
ArgKind minimized_arg_kind(const std::vector<std::string>& args);

// The local date "%Y-%m-%d" of a Unix time in ms.
std::string local_date(std::int64_t unix_ms);

// The start's decision about the waiting version; starts the install at start when it is to be tried.
void pending_at_start(Updates& updates);

// Checks that the site still offers the version, waits for its download and installs it.
void install_pending_at_start(Updates& updates, const std::string& version, const std::string& today,
                              std::stop_token stop);

}  // namespace tickreel::update
