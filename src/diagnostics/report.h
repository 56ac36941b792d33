// The diagnostics report: a plain-text snapshot of the program and its surroundings that a user pastes
// into a message to the maker. It is built anew for each caller from the subsystems' objects, and what
// leaves this module has passed the one redaction.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "buffer/buffer.h"
#include "capture/ffmpeg_setup.h"
#include "capture/mic_meter.h"
#include "capture/recorder_status.h"
#include "diagnostics/private_names.h"
#include "intake/combatlog_status.h"
#include "platform/gpu.h"
#include "kept/kept_library.h"
#include "state/app_state.h"
#include "state/folders/drive.h"
#include "state/storage/event_journal.h"
#include "state/storage/marks.h"
#include "ticks/cache.h"
#include "update/status.h"
#include "update/updates.h"

namespace tickreel::diagnostics {

// Where the machine's facts are read; tests point them at trees of their own.
struct SystemRoots {
    std::optional<std::filesystem::path> os_release;  // none: /etc/os-release, else /usr/lib/os-release
    std::filesystem::path proc = "/proc";             // the kernel's release
    platform::GpuRoots gpus;
};

using MicLister = std::function<Result<std::vector<audio::MicEntry>>(const std::optional<std::string>& configured)>;

// The running program's objects the report reads, each copied under its own lock, one at a time.
struct ReportParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<buffer::IndexCell> buffer_index;
    std::shared_ptr<const kept::LibraryCell> kept_library;
    std::shared_ptr<const folders::DriveStatus> drive;
    std::shared_ptr<const recorder::PublishedStatus> recorder;
    std::shared_ptr<const state::FfmpegCell> ffmpeg;
    std::shared_ptr<const combatlog::ReaderStatus> combat_log;
    std::shared_ptr<const storage::HeardFrom> heard_from;
    std::shared_ptr<storage::Encounters> encounters;       // null: no encounter is ever kept whole
    std::shared_ptr<const storage::EventJournal> journal;  // null: no character names from events
    std::shared_ptr<const ticks::TickState> ticks;
    bool portable = false;
    // Why no hotkey was tried ("no display", ...); empty when the desktop started and tried them.
    std::string hotkeys_untried;
    // The updater's slot; null where no updater runs, which reads as idle.
    std::shared_ptr<const update::Updates> updates;
    // The microphones; unset: the sound server's.
    MicLister list_microphones;
    SystemRoots roots;
    ClockRef clock;
};

// The report as callers get it: built from the parts and app.log, then redacted with the private names
// gathered afresh. Never fails.
std::string build_report_with_log(const ReportParts& parts);

// The report before redaction, with the log at `log_path`.
std::string build_report(const ReportParts& parts, const std::filesystem::path& log_path);

// The places character names show up in the running program: the RuneLite window's title, the events'
// players and pvp killers, and RuneLite's character folders.
NameSources name_sources(const ReportParts& parts);

// Every private name redaction hides, gathered now.
PrivateNames gather_report_names(const ReportParts& parts);

}  // namespace tickreel::diagnostics
