// What the crash report and the feedback read from this running program.
#pragma once

#include "diagnostics/private_names.h"
#include "diagnostics/report_sources.h"

namespace tickreel::main {

struct Runtime;

diagnostics::ReportSources report_sources(const Runtime& runtime);

}  // namespace tickreel::main
