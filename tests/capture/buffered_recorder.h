// The recorder's parts over a real buffer index in a test's folder, and the seams of a recorder that
// records a private X display.
#pragma once

#include <filesystem>
#include <memory>

#include "buffer/buffer.h"
#include "capture/buffer_footage.h"
#include "capture/recorder_parts.h"

namespace tickreel::testing {

struct BufferedParts {
    recorder::Parts parts;
    std::shared_ptr<buffer::IndexCell> cell;
    std::unique_ptr<recorder::BufferFootage> footage;
};

// Parts in `dir` with the start-up settings `config`, the FFmpeg at `ffmpeg` and an empty buffer.
inline BufferedParts buffered_parts(const std::filesystem::path& dir, const state::Config& config,
                                    const std::filesystem::path& ffmpeg) {
    BufferedParts out{recorder_parts(dir, config), nullptr, nullptr};
    std::filesystem::create_directories(dir / "rec/buffer");
    std::filesystem::create_directories(dir / "data");
    out.cell =
        std::make_shared<buffer::IndexCell>(buffer::BufferIndex::open(dir / "rec/buffer", SystemClock::instance()));
    out.parts.ffmpeg->set_ffmpeg_path(ffmpeg);
    out.footage = std::make_unique<recorder::BufferFootage>(out.cell);
    return out;
}

// No graphics card, no AV1 test encode, the display `display`.
inline recorder::Seams display_seams(const std::string& display) {
    recorder::Seams seams{.clock = SystemClock::instance()};
    seams.vendor = encoders::kNoGpu;
    seams.start_av1_thread = false;
    seams.display = {display, false};
    return seams;
}

}  // namespace tickreel::testing
