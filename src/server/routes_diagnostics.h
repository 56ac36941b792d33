// The diagnostics routes: the report as it is shown and copied, as feedback would attach it, saved into a
// .txt file the user picked, and any text put on the clipboard.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/job_pool.h"
#include "server/router.h"

namespace tickreel::server {

struct DiagnosticsParts {
    std::shared_ptr<JobPool> jobs;
    // The redacted report, built anew for each call.
    std::function<std::string()> report;
    // Puts a text on the clipboard; fails with a sentence.
    std::function<Status(const std::string&)> copy;
};

// GET /api/diagnostics, GET /api/feedback/diagnostics, POST /api/diagnostics/save and POST /api/clipboard.
void add_diagnostics_routes(RouteTable& table, DiagnosticsParts parts);

}  // namespace tickreel::server
