#include "server/routes_crash.h"

#include <stdexcept>

#include "diagnostics/crash_markers.h"
#include "diagnostics/crash_record.h"
#include "server/answer.h"
#include "state/app_state.h"

namespace tickreel::server {

namespace {

void get_crash(const Call& call, httplib::Response& response) {
    const auto settings = state::read_settings(*call.state);
    const auto pending = crashreport::read_pending_crash(call.state->data_dir);
    const bool ask = pending && settings.crash_reports == state::CrashReports::Ask && crashreport::has_report_site();
    answer_json(response, {{"ask", ask},
                           {"crash", pending ? crashreport::crash_summary(*pending) : nlohmann::json(nullptr)},
                           {"crashReports", state::to_value(settings.crash_reports)}});
}

}  // namespace

void add_crash_routes(RouteTable& table) { table.get("/api/crash", get_crash); }

void add_test_panic_route(RouteTable& table) {
#ifdef TICKREEL_TEST_TRIGGERS
    table.post("/api/test/panic", [](const Call&, httplib::Response&) {
        throw std::runtime_error("test trigger: a route was made to fail");
    });
#else
    (void)table;
#endif
}

}  // namespace tickreel::server
