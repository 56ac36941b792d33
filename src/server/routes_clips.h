// POST /api/clips/last (save the last seconds) and POST /api/clip (save a stretch of a timeline).
#pragma once

#include <memory>

#include "buffer/clip_writer.h"
#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

// Both routes hand their work to `writer`, the program's one clip writer.
void add_clip_routes(RouteTable& table, const Subsystems& parts, std::shared_ptr<const clips::ClipWriter> writer);

}  // namespace tickreel::server
