// The crash report routes: whether a pending crash report waits for the user's answer, and the answer.
#pragma once

#include <functional>
#include <string>

#include "server/router.h"

namespace tickreel::server {

// What sending the pending report gave: the site's report number, or the status and sentence to answer.
struct CrashSendAnswer {
    int status = 200;
    std::string id;
    std::string sentence;
};

// Sends the pending report and waits for the outcome; unset where sending isn't built.
using CrashSender = std::function<CrashSendAnswer(state::AppState&)>;

// GET /api/crash and POST /api/crash/answer.
void add_crash_routes(RouteTable& table, CrashSender send);

// Test builds only: POST /api/test/panic fails inside its handler, a panic like any other.
void add_test_panic_route(RouteTable& table);

}  // namespace tickreel::server
