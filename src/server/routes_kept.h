// The saved-replay routes: the library list, keeping a stretch of the buffer, starring and deleting a
// saved replay, opening one as a timeline, and the segments' thumbnails.
#pragma once

#include <memory>

#include "base/job_pool.h"
#include "capture/ffmpeg_setup.h"
#include "kept/kept_save.h"
#include "server/router.h"
#include "server/snapshot_registry.h"
#include "state/audio_streams.h"

namespace tickreel::server {

// What the saved-replay routes read. Listing, saving, starring and deleting go through `kept`, made once for
// the program; its library serves the timelines too, and its state and gate the thumbnails.
struct KeptRouteParts {
    std::shared_ptr<const kept::KeptParts> kept;
    std::shared_ptr<SnapshotRegistry> snapshots;
    std::shared_ptr<JobPool> jobs;
    std::shared_ptr<const state::AudioStreams> audio_streams;
    std::shared_ptr<const state::FfmpegCell> ffmpeg;  // makes the thumbnails
};

void add_kept_routes(RouteTable& table, KeptRouteParts parts);

}  // namespace tickreel::server
