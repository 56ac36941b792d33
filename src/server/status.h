// GET /api/status: the program's running state as the viewer polls it every 2 s, 46 keys in byte order.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "buffer/buffer.h"
#include "capture/ffmpeg_setup.h"
#include "capture/recorder_status.h"
#include "export/job.h"
#include "history/kill_history.h"
#include "import/imports.h"
#include "intake/combatlog_status.h"
#include "kept/kept_library.h"
#include "server/late_opens.h"
#include "server/router.h"
#include "share/limits.h"
#include "state/app_state.h"
#include "state/folders/drive.h"
#include "state/storage/marks.h"
#include "ticks/cache.h"
#include "update/updates.h"

namespace tickreel::server {

// What the status route reads: the application state it answers from, and each subsystem whose state it shows.
struct StatusParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<buffer::IndexCell> buffer_index;
    std::shared_ptr<recorder::PublishedStatus> recorder;
    std::shared_ptr<combatlog::ReaderStatus> combat_log;
    std::shared_ptr<folders::DriveStatus> drive;
    std::shared_ptr<const storage::HeardFrom> heard_from;
    std::shared_ptr<storage::Encounters> encounters;
    std::shared_ptr<kept::LibraryCell> kept_library;
    std::shared_ptr<state::FfmpegCell> ffmpeg;
    std::shared_ptr<ticks::TickState> ticks;
    std::shared_ptr<history::KillHistory> kill_history;
    std::shared_ptr<update::Updates> updates;
    std::shared_ptr<import::Imports> imports;
    std::shared_ptr<export_::Exports> exports;
    std::shared_ptr<share::ShareState> share;
    // Folder openers that failed after they were judged opened.
    std::shared_ptr<const LateOpens> late_opens;
    // Why no hotkey was even tried (the program runs without a desktop); empty when they were.
    std::string hotkeys_off;
    // The time an encounter's protection is reckoned from.
    ClockRef clock;
};

nlohmann::json status_json(state::AppState& state, const StatusParts& parts);

void add_status_route(RouteTable& table, StatusParts parts);

}  // namespace tickreel::server
