// What a server test builds its route groups over: one record of the subsystems' objects, filled by
// `make_parts` and changed by the test, from which `parts_builder` makes the record each group takes. The
// program builds those records from its own objects at start-up; only the tests need them in one place.
// A member a test leaves null is made fresh, idle, by the builder of a group that needs it.
#pragma once

#include <memory>

#include "base/clock.h"
#include "base/job_pool.h"
#include "buffer/buffer.h"
#include "capture/ffmpeg_setup.h"
#include "capture/recorder_status.h"
#include "clips/clips.h"
#include "drawings/drawings_store.h"
#include "export/parts.h"
#include "history/kill_history.h"
#include "history/raid_splits.h"
#include "import/imports.h"
#include "intake/combatlog_status.h"
#include "pvm/analyses.h"
#include "runelite/setup.h"
#include "kept/kept_jobs.h"
#include "kept/kept_library.h"
#include "server/late_opens.h"
#include "server/snapshot_registry.h"
#include "server/timeline_events.h"
#include "server/timeline_footage.h"
#include "share/job.h"
#include "state/app_state.h"
#include "state/audio_streams.h"
#include "state/folders/drive.h"
#include "state/footage_gate.h"
#include "state/storage/event_journal.h"
#include "state/storage/marks.h"
#include "ticks/cache.h"
#include "update/updates.h"

namespace tickreel::testing {

struct TestParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<buffer::IndexCell> buffer_index;
    std::shared_ptr<server::SnapshotRegistry> snapshots;
    std::shared_ptr<state::AudioStreams> audio_streams;
    std::shared_ptr<recorder::PublishedStatus> recorder;
    std::shared_ptr<combatlog::ReaderStatus> combat_log;
    // Whether footage may be touched now; routes that read, write or delete footage ask it first.
    std::shared_ptr<state::FootageGate> gate;
    std::shared_ptr<folders::DriveStatus> drive;
    std::shared_ptr<storage::EventJournal> journal;
    std::shared_ptr<const storage::HeardFrom> heard_from;
    std::shared_ptr<storage::Encounters> encounters;
    // Where routes run their blocking work (file work, FFmpeg, saves and deletions) while they wait.
    std::shared_ptr<JobPool> jobs;
    std::shared_ptr<kept::LibraryCell> kept_library;
    std::shared_ptr<kept::PendingSaves> pending_keeps;
    std::shared_ptr<clips::PendingClips> pending_clips;
    std::shared_ptr<state::FfmpegCell> ffmpeg;
    std::shared_ptr<ticks::TickState> ticks;
    std::shared_ptr<runelite::Setup> runelite;
    std::shared_ptr<history::KillHistory> kill_history;
    // The saved replays' raid splits, shared with the replay data writer.
    std::shared_ptr<splits::KeptSplitsCache> kept_splits = std::make_shared<splits::KeptSplitsCache>();
    std::shared_ptr<pvm::Caches> pvm;
    std::shared_ptr<drawings::Drawings> drawings;
    std::shared_ptr<update::Updates> updates;
    std::shared_ptr<import::Imports> imports;
    // The exports' parts and their one job slot.
    std::shared_ptr<const export_::ExportParts> export_parts;
    // Sharing's state and what its jobs use.
    std::shared_ptr<const share::ShareParts> share;
    // The live timeline's events as last written, kept for the next answer.
    std::shared_ptr<server::KeptEventTexts> timeline_events = std::make_shared<server::KeptEventTexts>();
    // The live timeline's footage as last written, kept for the next answer.
    std::shared_ptr<server::KeptFootageText> timeline_footage = std::make_shared<server::KeptFootageText>();
    // Folder openers watched on past their verdict.
    std::shared_ptr<server::LateOpens> late_opens = std::make_shared<server::LateOpens>();
    // The time the routes stamp and wait by.
    const Clock* clock = &SystemClock::instance();
};

}  // namespace tickreel::testing
