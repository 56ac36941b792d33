// The test program's routes: a request that fails on purpose. Only the test program links them (through
// app/test_triggers.cpp), so the program a player runs answers 404 there.
#pragma once

#include "server/router.h"

namespace tickreel::server {

// POST /api/test/panic fails inside its handler, a panic like any other.
void add_test_panic_route(RouteTable& table);

}  // namespace tickreel::server
