// GET /icons/boss/{slug}.png: the boss table's pictures, embedded in the program.
#pragma once

#include <optional>
#include <string_view>

#include "server/router.h"

namespace tickreel::server {

// The PNG bytes for `{file}` when it is exactly a boss table row's slug followed by ".png".
std::optional<std::string_view> boss_icon_png(std::string_view file);

void add_boss_icon_route(RouteTable& table);

}  // namespace tickreel::server
