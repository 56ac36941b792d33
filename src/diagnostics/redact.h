// The one redaction every text passes through before it leaves the machine or is handed to the user for
// sharing: secret and webhook addresses, the home folder, user, character and machine names, sound device
// ids, quoted possessive names, e-mail addresses, the free words of combat-log lines the program didn't
// understand and RuneLite profile names become fixed placeholders.
#pragma once

#include <string>
#include <string_view>

#include "diagnostics/private_names.h"

namespace tickreel::diagnostics {

// A new text with every private detail replaced. Reads nothing but its arguments; never fails.
std::string redact(std::string_view text, const PrivateNames& names);

}  // namespace tickreel::diagnostics
