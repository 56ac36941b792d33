// The routes a test serves, as functions that each add some to the table, run in the order given.
#pragma once

#include <functional>
#include <span>

#include "server/router.h"

namespace tickreel::server {

using RouteGroup = std::function<void(RouteTable&)>;

inline RouteTable build_router(std::span<const RouteGroup> groups) {
    RouteTable table;
    for (const RouteGroup& group : groups) {
        if (group) group(table);
    }
    return table;
}

}  // namespace tickreel::server
