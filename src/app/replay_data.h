// The replay data writer as the program reaches it: the writer's parts made from the running program, and
// the callbacks start-up installs in the clips, which sit below it.
#pragma once

#include "clips/clip_writer.h"
#include "replaydata/writer_parts.h"

namespace tickreel::main {

struct Runtime;

replaydata::WriterParts replay_data_parts(const Runtime& runtime);

// The clips thread's and the clip route's replay data, pending marks and boss look-up.
void install_clip_replay_data(const Runtime& runtime, clips::ClipParts& parts);

}  // namespace tickreel::main
