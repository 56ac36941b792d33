// POST /api/export, /api/export/cancel, /api/reveal and /api/ffmpeg/retry: starting an export of a
// stretch of a snapshot and stopping it, showing a saved file in its folder, and looking for FFmpeg again.
#pragma once

#include <functional>

#include "server/router.h"
#include "server/subsystems.h"

namespace tickreel::server {

struct ExportRouteHooks {
    // The FFmpeg set-up's Retry: whether it started a download. Empty: nothing is retried.
    std::function<bool()> retry_ffmpeg;
};

void add_export_routes(RouteTable& table, const Subsystems& parts, ExportRouteHooks hooks = {});

}  // namespace tickreel::server
