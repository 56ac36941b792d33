// The recorder's parts for a test: an application state in `dir` (data, rec and clips folders), its footage
// gate and fresh objects of its own.
#pragma once

#include <filesystem>
#include <memory>

#include "capture/recorder.h"
#include "state/app_state.h"

namespace tickreel::testing {

inline recorder::Parts recorder_parts(const std::filesystem::path& dir, state::Config config = {}) {
    auto app = std::make_shared<state::AppState>(dir / "data", std::move(config), dir / "rec", dir / "clips");
    auto gate = std::make_shared<state::FootageGate>(app);
    return {std::move(app),
            std::move(gate),
            std::make_shared<state::FfmpegCell>(),
            std::make_shared<recorder::PublishedStatus>(),
            std::make_shared<state::AudioStreams>(dir / "data" / "audio-streams.json"),
            std::make_shared<folders::DriveStatus>(),
            std::make_shared<state::TrayRefresh>()};
}

}  // namespace tickreel::testing
