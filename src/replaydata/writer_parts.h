// What the replay data writer reads: the application state, the event journal, the saved-replay library,
// the analyses' caches, FFmpeg, and the drawings that start-up hands it through a function.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "buffer/buffer.h"
#include "buffer/kept_library.h"
#include "capture/ffmpeg_setup.h"
#include "history/raid_splits.h"
#include "pvm/analyses.h"
#include "replaydata/ffmpeg_runs.h"
#include "replaydata/filters.h"
#include "state/app_state.h"
#include "state/journal/event_journal.h"
#include "ticks/cache.h"

namespace tickreel::replaydata {

// Drawings cut to a clip: their JSON forms with times from the clip's start, at most 300, and how many
// more there were.
struct ClipDrawings {
    std::vector<Value> clipped;
    std::uint64_t left_out = 0;
};
// The drawings of [from, to] moved to start from `from`: a saved replay's (its folder) or the buffer's.
using DrawingsSource = std::function<ClipDrawings(const std::optional<std::filesystem::path>& saved_folder,
                                                  std::int64_t from, std::int64_t to)>;

struct WriterParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<const state::EventJournal> journal;
    std::shared_ptr<const kept::LibraryCell> library;
    std::shared_ptr<pvm::Caches> pvm;
    std::shared_ptr<const history::KillHistory> history;
    std::shared_ptr<splits::KeptSplitsCache> splits;
    DrawingsSource drawings;                                 // empty: clips carry no drawings
    std::shared_ptr<const ffmpeg_setup::FfmpegCell> ffmpeg;  // null: no FFmpeg
    std::chrono::milliseconds ffmpeg_limit = kFfmpegRunLimit;
    // The footage a shared clip's tick edges are found in, and the tick finder's cache and permit.
    std::shared_ptr<buffer::IndexCell> index;
    std::shared_ptr<ticks::TickState> ticks;
    const Clock* clock = &SystemClock::instance();  // times a writing for its log line

    std::optional<std::filesystem::path> ffmpeg_path() const { return ffmpeg ? ffmpeg->ffmpeg_path() : std::nullopt; }
    pvm::PvmParts pvm_parts() const { return {journal, library, pvm}; }
    splits::SplitsParts splits_parts() const { return {journal, history, library, splits}; }
};

}  // namespace tickreel::replaydata
