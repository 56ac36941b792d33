// The replay data writer as the clips, the clip route and the exports reach it: the writer's parts made
// from the running program, and the callbacks start-up installs in the lower folders.
#pragma once

#include "buffer/clip_writer.h"
#include "export/parts.h"
#include "replaydata/writer_parts.h"
#include "share/job.h"

namespace tickreel::main {

struct Runtime;

replaydata::WriterParts replay_data_parts(const Runtime& runtime);

// The clips thread's and the clip route's replay data, pending marks and boss look-up.
void install_clip_replay_data(const Runtime& runtime, clips::ClipParts& parts);
// An MP4 export's replay data.
void install_export_replay_data(const Runtime& runtime, export_::ExportParts& parts);
// A share's reading of the stored replay data and the tick edges it adds.
void install_share_replay_data(const Runtime& runtime, share::ShareParts& parts);

}  // namespace tickreel::main
