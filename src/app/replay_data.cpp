/*
 * Gathers what the replay data writer needs from the running program and gives the clips a
 * callback that writes with it. The parts are taken as they stand at the call, so the runtime's
 * members must be set before it.
 */
#include "app/replay_data.h"

#include "app/startup.h"
#include "replaydata/clip_data.h"
#include "replaydata/clip_header.h"
#include "replaydata/clip_job.h"
#include "share/limits.h"

namespace tickreel::main {

replaydata::WriterParts replay_data_parts(const Runtime& rt) {
    replaydata::WriterParts parts{.clock = rt.clock};
    parts.state = rt.state;
    parts.journal = rt.events.journal;
    parts.library = rt.kept_library;
    parts.pvm = rt.pvm_caches;
    parts.history = rt.kill_history;
    parts.splits = rt.kept_splits;
    parts.drawings = rt.drawings;
    parts.ffmpeg = rt.ffmpeg;
    parts.index = rt.buffer_index;
    parts.ticks = rt.ticks;
    return parts;
}

void install_clip_replay_data(const Runtime& rt, clips::ClipParts& parts) {
    parts.write_replay_data = replaydata::saved_clip_writer(replay_data_parts(rt));
    // Without sharing, the clips keep the cell they came with.
    if (rt.share) parts.replay_data_pending = rt.share->replay_data_pending_cell();
}

}  // namespace tickreel::main
