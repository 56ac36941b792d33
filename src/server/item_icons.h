// GET /icons/item/{id}.png: the Loadout panel's item pictures, from the cache or downloaded once.
#pragma once

#include <memory>

#include "base/job_pool.h"
#include "export/item_pictures.h"
#include "server/router.h"
#include "state/app_state.h"

namespace tickreel::server {

// Whether pictures are shown is read from `state`'s settings. Downloads run on `jobs`, never on the HTTP workers.
void add_item_icon_route(RouteTable& table, std::shared_ptr<const state::AppState> state, std::shared_ptr<JobPool> jobs,
                         std::shared_ptr<itemicons::ItemPictureState> pictures);

}  // namespace tickreel::server
