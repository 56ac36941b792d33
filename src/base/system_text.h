// The system's own words for a failure, for sentences that name the failing step themselves ("Can't make
// the backups folder: Not a directory (os error 20)") rather than repeat the whole chain of causes.
#pragma once

#include <string>

#include "base/error.h"

namespace tickreel {

// The innermost cause alone: for a failed system call, the system's text and its number.
inline std::string system_text(const Error& error) { return error.causes.empty() ? error.message : error.causes.back(); }

}  // namespace tickreel
