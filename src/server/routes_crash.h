// The crash report routes: whether a pending crash report waits for the user's answer, the report the
// viewer shows, and the answer.
#pragma once

#include <memory>

#include "base/job_pool.h"
#include "diagnostics/crash_send.h"
#include "server/router.h"
#include "state/app_state.h"

namespace tickreel::server {

struct CrashRouteParts {
    // The settings the answer reads and changes, and the data folder where a crash waits.
    std::shared_ptr<state::AppState> state;
    // Null where sending isn't built: Send answers 503 and there is no report to show.
    std::shared_ptr<crashreport::ReportSender> sender;
    std::shared_ptr<JobPool> jobs;
};

// GET /api/crash, GET /api/crash/report and POST /api/crash/answer.
void add_crash_routes(RouteTable& table, CrashRouteParts parts);

// The 502 sentence of a failed send: its message ending in one full stop, and whether it's asked again.
std::string failed_send_sentence(const crashreport::SendFailure& failure, bool still_pending);

}  // namespace tickreel::server
