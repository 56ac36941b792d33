// What the replay data writer reads: the application state, the event journal, the saved-replay library,
// the analyses' caches, FFmpeg and the drawings.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "buffer/buffer.h"
#include "capture/ffmpeg_setup.h"
#include "drawings/drawings_store.h"
#include "history/raid_splits.h"
#include "pvm/analyses.h"
#include "replaydata/ffmpeg_runs.h"
#include "replaydata/filters.h"
#include "kept/kept_library.h"
#include "state/app_state.h"
#include "state/storage/event_journal.h"
#include "ticks/cache.h"

namespace tickreel::replaydata {

struct WriterParts {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<const storage::EventJournal> journal;
    std::shared_ptr<const kept::LibraryCell> library;
    std::shared_ptr<pvm::Caches> pvm;
    std::shared_ptr<const history::KillHistory> history;
    std::shared_ptr<splits::KeptSplitsCache> splits;
    std::shared_ptr<drawings::Drawings> drawings;            // null: clips carry no drawings
    std::shared_ptr<const state::FfmpegCell> ffmpeg;  // null: no FFmpeg
    std::chrono::milliseconds ffmpeg_limit = kFfmpegRunLimit;
    // The footage a shared clip's tick edges are found in, and the tick finder's cache and permit.
    std::shared_ptr<buffer::IndexCell> index;
    std::shared_ptr<ticks::TickState> ticks;
    ClockRef clock;  // times a writing for its log line

    std::optional<std::filesystem::path> ffmpeg_path() const { return ffmpeg ? ffmpeg->ffmpeg_path() : std::nullopt; }
    pvm::PvmParts pvm_parts() const { return {journal, library, pvm}; }
    splits::SplitsParts splits_parts() const { return {journal, history, library, splits}; }
};

}  // namespace tickreel::replaydata
