// What the crash report and the feedback read from the running program. Start-up fills it once; each
// report calls the functions afresh.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "diagnostics/private_names.h"

namespace tickreel::diagnostics {

struct ReportSources {
    std::filesystem::path data_dir;
    // The names to take out of a report: the machine's, the user's and the characters the program has seen.
    std::function<PrivateNames()> private_names;
    // The diagnostics report with its recent errors, already redacted.
    std::function<std::string()> diagnostics_text;

    PrivateNames names() const { return private_names ? private_names() : collect_private_names(); }
    std::string diagnostics() const { return diagnostics_text ? diagnostics_text() : std::string(); }
};

}  // namespace tickreel::diagnostics
