// The route groups of the modules above the server, gathered for the server's route table.
#pragma once

#include <vector>

#include "server/router.h"

namespace tickreel::main {

struct Runtime;

// The groups keep pointers into `runtime`, which must outlive the server.
std::vector<server::RouteGroup> route_groups(Runtime& runtime);

}  // namespace tickreel::main
