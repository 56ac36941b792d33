/*
 * Builds the report sources on report_parts: names are gathered anew at each call, from parts
 * taken once when the sources are made.
 */
#include "app/report_wiring.h"

#include "app/report_parts.h"
#include "app/startup.h"

namespace tickreel::main {

diagnostics::ReportSources report_sources(const Runtime& rt) {
    diagnostics::ReportSources sources;
    sources.data_dir = rt.state->data_dir;
    sources.private_names = [parts = report_parts(rt)] { return diagnostics::gather_report_names(parts); };
    sources.diagnostics_text = report_text_source(rt);
    return sources;
}

}  // namespace tickreel::main
