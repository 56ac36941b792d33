// The diagnostics report of the running program: the subsystems' objects it reads, and the one source
// of its redacted text that the routes, the tray's copy and the crash and feedback senders call.
#pragma once

#include <functional>
#include <string>

#include "diagnostics/report.h"

namespace tickreel::main {

struct Runtime;

diagnostics::ReportParts report_parts(const Runtime& runtime);

// Builds the redacted report anew at each call, on the caller's thread. Keeps shared references to the
// objects it reads, so it may outlive nothing but the process.
std::function<std::string()> report_text_source(const Runtime& runtime);

}  // namespace tickreel::main
