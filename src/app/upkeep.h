// The recorder's periodic storage round as the program wires it: the drive's status, and the event
// journal trimmed to the footage the buffer still holds.
#pragma once

#include <memory>

#include "buffer/buffer.h"
#include "buffer/clips.h"
#include "buffer/kept_jobs.h"
#include "export/buffer_drawings.h"
#include "export/job.h"
#include "state/app_state.h"
#include "state/storage.h"

#include "state/event_journal.h"
#include "state/marks.h"
namespace tickreel::main {

// The work that waits for footage, which the buffer's upkeep spares; a null list holds nothing back.
struct Waiting {
    const kept::PendingSaves* saves = nullptr;
    const clips::PendingClips* clips = nullptr;
    const export_::Exports* exports = nullptr;  // the running export's footage
};

void storage_round(const std::shared_ptr<state::AppState>& app, buffer::IndexCell& index, storage::DriveStatus& drive,
                   state::EventJournal& journal, state::Encounters& encounters, Waiting waiting = {},
                   drawings::Drawings* drawings = nullptr);

// Drops the buffer's drawings whose footage is gone, after the upkeep or a deletion.
void prune_buffer_drawings(drawings::Drawings& drawings, buffer::IndexCell& index);

}  // namespace tickreel::main
