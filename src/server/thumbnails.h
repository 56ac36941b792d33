// The segments' pictures: GET /media/thumb/{run}/{file} and /media/kept/{id}/thumb/{file}. A picture is the
// segment's first frame, 320 px wide, kept beside the segment as a JPEG and made on the first request.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/job_pool.h"
#include "base/permits.h"
#include "capture/ffmpeg_setup.h"
#include "server/router.h"
#include "state/app_state.h"
#include "state/footage_gate.h"

namespace tickreel::server {

// FFmpeg making a picture is killed after this long: a hung one would hold its permit for good. It runs at
// below-normal priority, so on a busy machine one picture can take tens of seconds; only a hang takes this.
inline constexpr std::chrono::seconds kThumbnailLimit{300};

// The picture of a segment: the same name with the extension jpg.
std::filesystem::path thumbnail_path(const std::filesystem::path& segment);

// The segments are found in `state`'s footage folders. A picture is made by `ffmpeg` on `jobs`, only while `gate`
// lets its footage be read.
void add_thumbnail_routes(RouteTable& table, std::shared_ptr<state::AppState> state,
                          std::shared_ptr<const state::FfmpegCell> ffmpeg, std::shared_ptr<JobPool> jobs,
                          std::shared_ptr<const state::FootageGate> gate);

}  // namespace tickreel::server
