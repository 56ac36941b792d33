// The records the route groups read, built over a test's parts as the program builds them at start-up.
#pragma once

#include <filesystem>
#include <memory>

#include "buffer/clip_writer.h"
#include "buffer/kept_save.h"
#include "export/parts.h"
#include "server/routes_runelite.h"
#include "server/status.h"
#include "server/subsystems.h"
#include "server/timeline.h"

namespace tickreel::testing {

// The clips' parts over `parts`' state, index, gate and sound streams, their pending clips kept in `data_dir`,
// with "ffmpeg" as FFmpeg.
clips::ClipParts clip_parts(const server::Subsystems& parts, const std::filesystem::path& data_dir);

// An export's parts over `parts`' state, index, gate, sound streams, library and FFmpeg, with a fresh export slot.
export_::ExportParts export_parts(const server::Subsystems& parts);

// The live timeline's parts over `parts`' index, snapshots, sound streams, journal and kept texts.
server::LiveTimelineParts live_timeline_parts(const server::Subsystems& parts);

// The status answer's parts over `parts`; the updater, the import slot, the export slot and sharing are
// `parts`' own where it has them, else fresh idle ones as the program has before any job.
server::StatusParts status_parts(const server::Subsystems& parts);

// The RuneLite routes' parts over `parts`, with a tray of their own and no start-at-login switch.
server::RuneliteRouteParts runelite_route_parts(const server::Subsystems& parts);

// The saved replays' parts over `parts`; a running export of `parts.export_parts` is spared.
std::shared_ptr<const kept::KeptParts> kept_parts(const server::Subsystems& parts);

}  // namespace tickreel::testing
