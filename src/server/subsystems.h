// The subsystems' objects that the server's own routes read. The start-up code makes them and hands
// them to the routes; none is null.
#pragma once

#include <memory>

#include "buffer/buffer.h"
#include "capture/ffmpeg_setup.h"
#include "capture/recorder_status.h"
#include "intake/combatlog_status.h"
#include "server/snapshot_registry.h"
#include "state/audio_streams.h"
#include "state/event_journal.h"
#include "state/marks.h"
#include "state/storage.h"
#include "ticks/cache.h"

namespace tickreel::server {

struct Subsystems {
    std::shared_ptr<buffer::IndexCell> buffer_index;
    std::shared_ptr<SnapshotRegistry> snapshots;
    std::shared_ptr<state::AudioStreams> audio_streams;
    std::shared_ptr<recorder::PublishedStatus> recorder;
    std::shared_ptr<combatlog::ReaderStatus> combat_log;
    std::shared_ptr<storage::DriveStatus> drive;
    std::shared_ptr<const state::EventJournal> journal;
    std::shared_ptr<const state::HeardFrom> heard_from;
    std::shared_ptr<ffmpeg_setup::FfmpegCell> ffmpeg;
    std::shared_ptr<ticks::TickState> ticks;
};

}  // namespace tickreel::server
