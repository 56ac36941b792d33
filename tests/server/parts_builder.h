// The records the route groups read, built over a test's parts as the program builds them at start-up.
#pragma once

#include <filesystem>
#include <memory>

#include "clips/clip_writer.h"
#include "export/parts.h"
#include "kept/kept_save.h"
#include "server/routes_clips.h"
#include "server/routes_export.h"
#include "server/routes_footage.h"
#include "server/routes_history.h"
#include "server/routes_kept.h"
#include "server/routes_pvm.h"
#include "server/routes_runelite.h"
#include "server/routes_settings.h"
#include "server/routes_ticks.h"
#include "server/status.h"
#include "server/timeline.h"
#include "test_parts.h"

namespace tickreel::testing {

// The clips' parts over `parts`' state, index, gate and sound streams, their pending clips kept in `data_dir`,
// with "ffmpeg" as FFmpeg.
clips::ClipParts clip_parts(const TestParts& parts, const std::filesystem::path& data_dir);

// An export's parts over `parts`' state, index, gate, sound streams, library and FFmpeg, with a fresh export slot.
export_::ExportParts export_parts(const TestParts& parts);

// The live timeline's parts over `parts`' index, snapshots, sound streams, journal and kept texts.
server::LiveTimelineParts live_timeline_parts(const TestParts& parts);

// The status answer's parts over `parts`; the updater, the import slot, the export slot and sharing are
// `parts`' own where it has them, else fresh idle ones as the program has before any job.
server::StatusParts status_parts(const TestParts& parts);

// The RuneLite routes' parts over `parts`, with a tray of their own and no start-at-login switch.
server::RuneliteRouteParts runelite_route_parts(const TestParts& parts);

// The saved-replay routes' parts over `parts`; a running export of `parts.export_parts` is spared.
server::KeptRouteParts kept_route_parts(const TestParts& parts);

// The clip routes' parts over `parts`, handing their clips to `writer`.
server::ClipRouteParts clip_route_parts(const TestParts& parts, std::shared_ptr<const clips::ClipWriter> writer);

// The export routes' parts over `parts` and its exports' parts.
server::ExportRouteParts export_route_parts(const TestParts& parts);

// The parts below take what `parts` holds; what it leaves out is made fresh: an idle export slot (none but
// `parts.export_parts`' own), no pending clips, no drawings, no cached analyses, an idle updater.

// The settings routes' parts over `parts`.
server::SettingsRouteParts settings_route_parts(const TestParts& parts);

// The footage deletion's parts over `parts`; its drawings and pending clips are kept in the state's data folder.
server::FootageRouteParts footage_route_parts(const TestParts& parts);

// The kill history routes' parts over `parts`.
server::HistoryRouteParts history_route_parts(const TestParts& parts);

// The fight analysis routes' parts over `parts`.
server::PvmRouteParts pvm_route_parts(const TestParts& parts);

// The tick-edge search's parts over `parts`.
server::TickEdgesRouteParts tick_edges_route_parts(const TestParts& parts);

}  // namespace tickreel::testing
