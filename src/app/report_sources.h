// What the crash report and the feedback read from this running program.
#pragma once

#include "diagnostics/private_names.h"
#include "diagnostics/report_sources.h"

namespace tickreel::main {

struct Runtime;

// The private names as the program knows them now: the game window's title, the players the events
// name and the RuneLite folder's character folders, with this machine's own names.
diagnostics::PrivateNames private_names_now(const Runtime& runtime);

diagnostics::ReportSources report_sources(const Runtime& runtime);

}  // namespace tickreel::main
