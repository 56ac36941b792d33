// Everything the running program holds on to: the one composition root's objects. The builders that hand
// them out to the subsystems are in runtime_parts.h; start-up fills and starts them in startup.cpp.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/autostart.h"
#include "app/chores.h"
#include "app/closing.h"
#include "app/test_triggers.h"
#include "base/job_pool.h"
#include "base/named_thread.h"
#include "buffer/buffer.h"
#include "capture/buffer_footage.h"
#include "capture/ffmpeg_download.h"
#include "capture/live.h"
#include "capture/mic_meter.h"
#include "capture/recorder_status.h"
#include "clips/clip_notices.h"
#include "clips/clip_writer.h"
#include "clips/clips.h"
#include "diagnostics/crash_send.h"
#include "diagnostics/feedback_send.h"
#include "drawings/drawings_store.h"
#include "export/job.h"
#include "export/parts.h"
#include "history/kill_history.h"
#include "history/raid_splits.h"
#include "import/imports.h"
#include "intake/combatlog_status.h"
#include "intake/dink_webhook.h"
#include "platform/display.h"
#include "pvm/analyses.h"
#include "runelite/setup.h"
#include "kept/kept_jobs.h"
#include "kept/kept_library.h"
#include "kept/kept_save.h"
#include "server/late_opens.h"
#include "server/server.h"
#include "server/timeline.h"
#include "share/job.h"
#include "share/limits.h"
#include "state/app_state.h"
#include "state/audio_streams.h"
#include "state/ffmpeg_cell.h"
#include "state/folders/drive.h"
#include "state/storage/game_events.h"
#include "state/recording.h"
#include "ticks/cache.h"
#include "update/updates.h"

namespace tickreel::main {

class Shell;

// Everything the running program holds on to.
struct Runtime {
    // The one clock the program reads, handed to every part that keeps or waits out time.
    const Clock& clock = SystemClock::instance();
    std::vector<std::string> args;  // program path first
    platform::Display display;      // decided once at start
    std::string no_desktop_reason;  // why a display was there but the desktop couldn't be had
    std::shared_ptr<state::AppState> state;
    // Whether footage may be touched now; made with the state and handed to everything that touches footage.
    std::shared_ptr<state::FootageGate> gate;

    // Each subsystem's own state, made here and handed to the modules that use it; the load fills them.
    // A function holds at most one of their locks at a time, but for the saved-replay rules, which take the
    // waiting saves' lock and then the library's (kept/kept_jobs.h); nothing takes those two the other way round.
    std::shared_ptr<buffer::IndexCell> buffer_index = std::make_shared<buffer::IndexCell>(clock);
    std::shared_ptr<state::FfmpegCell> ffmpeg = std::make_shared<state::FfmpegCell>();
    std::shared_ptr<recorder::PublishedStatus> recorder_status = std::make_shared<recorder::PublishedStatus>();
    std::shared_ptr<combatlog::ReaderStatus> combat_log_status = std::make_shared<combatlog::ReaderStatus>();
    std::shared_ptr<state::AudioStreams> audio_streams;  // made with the data folder
    std::shared_ptr<folders::DriveStatus> drive = std::make_shared<folders::DriveStatus>();
    std::shared_ptr<server::SnapshotRegistry> snapshots = std::make_shared<server::SnapshotRegistry>();
    std::shared_ptr<server::KeptEventTexts> timeline_events = std::make_shared<server::KeptEventTexts>();
    std::shared_ptr<server::KeptFootageText> timeline_footage = std::make_shared<server::KeptFootageText>();
    std::shared_ptr<server::LiveMarks> timeline_marks = std::make_shared<server::LiveMarks>();
    std::shared_ptr<state::TrayRefresh> tray_refresh = std::make_shared<state::TrayRefresh>();
    std::shared_ptr<kept::LibraryCell> kept_library = std::make_shared<kept::LibraryCell>();
    std::shared_ptr<kept::PendingSaves> pending_keeps;   // made with the data folder
    std::shared_ptr<clips::PendingClips> pending_clips;  // made with the data folder
    std::shared_ptr<history::KillHistory> kill_history;  // made with the data folder
    std::shared_ptr<drawings::Drawings> drawings;        // made with the data folder
    std::shared_ptr<ticks::TickState> ticks = std::make_shared<ticks::TickState>(tick_finding_clock());
    std::shared_ptr<pvm::Caches> pvm_caches = std::make_shared<pvm::Caches>();
    // Read once per saved replay for the viewer's splits and every replay data written.
    std::shared_ptr<splits::KeptSplitsCache> kept_splits = std::make_shared<splits::KeptSplitsCache>();
    std::shared_ptr<runelite::Setup> runelite_setup = std::make_shared<runelite::Setup>();
    std::shared_ptr<audio::MicMeter> mic_meter = std::make_shared<audio::MicMeter>(clock);
    storage::EventRecords events;  // the event journal, the sources heard and the encounter marks
    // The door every game event comes in by; made once the load has filled its listeners' objects.
    std::shared_ptr<const storage::GameEvents> game_events;
    std::shared_ptr<closing::Closing> closing = std::make_shared<closing::Closing>();
    std::shared_ptr<autostart::Cells> autostart = std::make_shared<autostart::Cells>();
    // The updater's slot, made before the server whose routes use it; its threads end at quit.
    std::shared_ptr<update::Updates> updates;
    // "reopen-after-update" was there at start: the viewer opens even with "--minimized".
    bool reopened_after_update = false;
    // The export job slot, its thread and the NVENC state.
    std::shared_ptr<export_::Exports> exports = std::make_shared<export_::Exports>(clock);
    std::shared_ptr<share::ShareState> share;  // made with the data folder
    // The import slot and its tasks; made once the library is loaded, before the start link is taken.
    std::shared_ptr<import::Imports> imports;

    // Started by a tickreel: link that nothing took: the set-up stopped early and the program ends with 0.
    bool ended_by_link = false;
    // Ends the main loop with an exit code; unset where no loop runs (tests), and nothing happens.
    std::function<void(int)> exit_program;

    // The routes' blocking work; it outlives the server, whose requests wait for their jobs.
    std::shared_ptr<JobPool> route_jobs = std::make_shared<JobPool>();
    // Folder openers, the viewer's and the tray's, that still ran when they were judged opened.
    std::shared_ptr<server::LateOpens> late_opens = std::make_shared<server::LateOpens>();
    // Sends the pending crash report; made with the crash markers.
    std::shared_ptr<crashreport::ReportSender> crash_sender;
    // The feedback form's screenshots and sending.
    std::shared_ptr<feedback::Feedback> feedback;

    std::unique_ptr<dink::RecentDinkKeys> recent_dink = std::make_unique<dink::RecentDinkKeys>();
    std::unique_ptr<recorder::BufferFootage> footage;
    std::shared_ptr<live::LiveView> live_view;  // made before the server, whose route starts it
    // The clips' progress, told to the window and the tray once the shell connects them.
    std::shared_ptr<clips::Notices> clip_notices = std::make_shared<clips::Notices>(clock);
    // Cuts the clips; made before the server and the recorder, which hand it work.
    std::shared_ptr<clips::ClipWriter> clip_writer;
    // What saves of saved replays, exports and shares read and change; made once before the server and the
    // recorder, which both hand them work. `sharing` is null without sharing.
    std::shared_ptr<const kept::KeptParts> kept;
    std::shared_ptr<const export_::ExportParts> exporting;
    std::shared_ptr<const share::ShareParts> sharing;
    std::unique_ptr<server::Server> server;
    // Before the threads, whose work may start a download: they end first.
    std::unique_ptr<ffmpeg_setup::DownloadThread> ffmpeg_download;
    std::vector<NamedThread> threads;
    // The window, tray and hotkeys, when GTK runs on a display.
    std::unique_ptr<Shell> shell;
    // Last, so its threads end before anything they use.
    Chores chores;

    Runtime();
    ~Runtime();
};

}  // namespace tickreel::main
