// What the running program hands its parts: every builder that makes a subsystem's, a route module's or the
// reports' parts from the one `Runtime`. The builders copy shared references; what is made later in the
// start-up is read when the builder is called.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/quitting.h"
#include "app/runtime.h"
#include "buffer/upkeep.h"
#include "clips/clip_writer.h"
#include "diagnostics/report.h"
#include "diagnostics/report_sources.h"
#include "export/parts.h"
#include "history/history_thread.h"
#include "import/imports.h"
#include "replaydata/writer_parts.h"
#include "kept/kept.h"
#include "kept/kept_save.h"
#include "server/item_icons.h"
#include "server/routes_export.h"
#include "server/routes_feedback.h"
#include "server/routes_footage.h"
#include "server/routes_history.h"
#include "server/routes_kept.h"
#include "server/routes_drawings.h"
#include "server/routes_pvm.h"
#include "server/routes_runelite.h"
#include "server/routes_settings.h"
#include "server/routes_shell.h"
#include "server/routes_ticks.h"
#include "server/status.h"
#include "server/timeline.h"
#include "share/job.h"
#include "update/updates.h"

namespace tickreel::main {

// What the live timeline reads, for its route and for writing it ahead at start.
server::LiveTimelineParts live_timeline_parts(const Runtime& runtime);

// What the replay data writer reads.
replaydata::WriterParts replay_data_parts(const Runtime& runtime);

// Sharing's state and what its jobs use; null without sharing.
std::shared_ptr<const share::ShareParts> share_parts(const Runtime& runtime);

// The objects the auto-save rules read and change; they hear each event through the game events' door.
kept::RuleParts rule_parts(const Runtime& runtime);

// What exports read and change, with sharing's services.
export_::ExportParts export_parts(const Runtime& runtime);

// The objects saves of saved replays read and change.
kept::KeptParts kept_parts(const Runtime& runtime);

// The clips thread's parts, with the clips' replay data, pending marks and boss look-up.
clips::ClipParts clip_parts(const Runtime& runtime);

// The import slot's parts.
import::ImportParts import_parts(const Runtime& runtime);

// The kill history's thread and its last pass at quit.
history::HistoryParts history_parts(const Runtime& runtime);

// What the storage round spares and prunes besides the buffer.
buffer::StorageParts storage_parts(const Runtime& runtime);

// What the update steps ask of the rest of the program: the quit, the tray and the window.
update::Hooks update_hooks(const Runtime& runtime);

// What the quit sequence stops and waits for in this program.
QuitParts quit_parts(Runtime& runtime);

// What the diagnostics report reads.
diagnostics::ReportParts report_parts(const Runtime& runtime);

// Builds the redacted report anew at each call, on the caller's thread. Keeps shared references to the
// objects it reads, so it may outlive nothing but the process.
std::function<std::string()> report_text_source(const Runtime& runtime);

// What the crash report and the feedback read from this running program.
diagnostics::ReportSources report_sources(const Runtime& runtime);

// The route modules' parts and hooks. The routes keep pointers into `runtime`, which must outlive the server.
server::ShellHooks shell_route_hooks(const Runtime& runtime);
server::SettingsHooks settings_hooks(Runtime& runtime);
server::ExportRouteHooks export_route_hooks(Runtime& runtime);
server::FeedbackParts feedback_parts(const Runtime& runtime);
server::MoveParts move_parts(const Runtime& runtime);
server::FootageRouteParts footage_route_parts(const Runtime& runtime);
server::HistoryRouteParts history_route_parts(const Runtime& runtime);
server::PvmRouteParts pvm_route_parts(const Runtime& runtime);
server::TickEdgesRouteParts tick_edges_route_parts(const Runtime& runtime);
server::StatusParts status_parts(const Runtime& runtime);
server::RuneliteRouteParts runelite_route_parts(const Runtime& runtime);
server::KeptRouteParts kept_route_parts(const Runtime& runtime);
server::DrawingsRouteParts drawings_route_parts(const Runtime& runtime);
// The item pictures' state, made once with the routes at start-up and kept by their route.
std::shared_ptr<itemicons::ItemPictureState> item_pictures(const Runtime& runtime);

}  // namespace tickreel::main
