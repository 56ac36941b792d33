// The crash report routes: whether a pending crash report waits for the user's answer.
#pragma once

#include "server/router.h"

namespace tickreel::server {

// GET /api/crash.
void add_crash_routes(RouteTable& table);

// Test builds only: POST /api/test/panic fails inside its handler, a panic like any other.
void add_test_panic_route(RouteTable& table);

}  // namespace tickreel::server
