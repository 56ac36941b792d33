// The route table of the local API: every route module's routes, added in a plain list.
#pragma once

#include "server/router.h"

namespace tickreel::main {

struct Runtime;

// The routes keep pointers into `runtime`, which must outlive the server.
server::RouteTable route_table(Runtime& runtime);

}  // namespace tickreel::main
