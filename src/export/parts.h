// What exports read and change, made by the start-up code. Sharing, above this subsystem, is reached through
// the `ShareServices` interface it implements; that and the optional parts may be left empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "buffer/buffer.h"
#include "capture/ffmpeg_setup.h"
#include "export/fit.h"
#include "export/job.h"
#include "export/overlay_gather.h"
#include "export/request.h"
#include "replaydata/writer_parts.h"
#include "kept/kept_library.h"
#include "state/app_state.h"
#include "state/audio_streams.h"
#include "state/footage_gate.h"

namespace tickreel::export_ {

struct ExportParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<const state::FootageGate> gate;
    std::shared_ptr<Exports> exports;
    std::shared_ptr<buffer::IndexCell> index;
    std::shared_ptr<state::AudioStreams> audio_streams;
    std::shared_ptr<const state::FfmpegCell> ffmpeg;
    // Null: the default limits, no marks.
    std::shared_ptr<ShareServices> share;
    // A friend's replay gives its exports its own sound titles and its time of making.
    std::shared_ptr<const kept::LibraryCell> library;
    // What the overlay script is written from; none: exports have no overlay.
    std::optional<overlay::OverlaySources> overlay;
    // What the replay data of an MP4 export is written from; none: it gets none.
    std::optional<replaydata::WriterParts> replay_data;
};

}  // namespace tickreel::export_
