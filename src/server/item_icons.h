// GET /icons/item/{id}.png: the Loadout panel's item pictures, from the cache or downloaded once.
#pragma once

#include <memory>

#include "export/item_pictures.h"
#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

void add_item_icon_route(RouteTable& table, const Subsystems& parts);

}  // namespace tickreel::server
