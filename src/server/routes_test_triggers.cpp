/*
 * Adds a route whose handler always throws, so it never writes an answer itself.
 */
#include "server/routes_test_triggers.h"

#include <stdexcept>

namespace tickreel::server {

void add_test_panic_route(RouteTable& table) {
    table.post("/api/test/panic", [](const Call&, httplib::Response&) {
        throw std::runtime_error("test trigger: a route was made to fail");
    });
}

}  // namespace tickreel::server
