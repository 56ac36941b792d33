// The import routes: a pasted share link, the player's answer to the import's question, cancelling and
// dismissing the job, the job itself, and the replay data of a friend's saved replay.
#pragma once

#include <memory>

#include "import/imports.h"
#include "kept/kept_library.h"
#include "server/router.h"

namespace tickreel::server {

// GET /api/import, POST /api/import/link, accept, decline, cancel, dismiss; GET /api/kept/{id}/replay.
void add_import_routes(RouteTable& table, std::shared_ptr<import::Imports> imports,
                       std::shared_ptr<kept::LibraryCell> library);

}  // namespace tickreel::server
