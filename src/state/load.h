// Building the application state at start: the log, the settings, the folders, the event journal and
// what follows from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "state/app_state.h"
#include "state/storage/event_journal.h"
#include "state/storage/game_events.h"
#include "state/storage/marks.h"

namespace tickreel::state {

// The FFmpeg candidates in the order they are tried: (the ffmpegPath setting or none, the data folder).
// The first that is an existing regular file is used. Without a finder only the setting is tried.
using FfmpegFinder = std::function<std::vector<std::filesystem::path>(
    const std::optional<std::filesystem::path>& setting, const std::filesystem::path& data_dir)>;

// What the load found: the state, and the FFmpeg the start line names (the first candidate found, or none).
struct LoadedState {
    std::unique_ptr<AppState> state;
    std::optional<std::filesystem::path> ffmpeg;
    // What the player must know about this start besides the log, which the status shows: an app.log that
    // can't be written (for the whole run), and a settings file that can't be used (until it reads again).
    std::optional<std::string> log_problem;
    std::optional<std::string> settings_problem;
};

// Builds the one application state of the run from the data folder. Never fails: every problem is logged
// or passed over and the program starts with what could be had. Opens data folder/app.log as the process
// log unless a log is open already. The subsystems' own files are read by their owners once it returns.
LoadedState load_app_state(const std::filesystem::path& data_dir, const FfmpegFinder& find_ffmpeg = {});

// Deletes what writes cut short by an earlier run left in the recordings' run folders and saved replays.
// The load leaves those to this: they hold thousands of files, and the server needn't wait for them. The
// files this process may be writing meanwhile are spared.
void sweep_recordings_leftovers(const std::filesystem::path& recordings);

// Reads data folder/events.jsonl back, closes a visit to an instance that the last run left open long
// ago, and rebuilds the sources heard and the encounter marks from the journal's events.
storage::EventRecords load_event_records(const std::filesystem::path& data_dir, const Clock& clock);

// Whether the last run ended inside an instance: the journal's newest event is at least 10 minutes old and
// its "instance" events leave the player entered and not left. Also answers that newest time (0 for none).
std::pair<bool, std::int64_t> closed_inside_instance(const storage::EventJournal& journal, std::int64_t now);

// The sources heard, by source and by "source:type", from journaled events.
void note_heard_from_events(const storage::EventJournal& journal, storage::HeardFrom& heard);

// The FFmpeg path as the start line shows it: None, or Some("path") with backslashes and quotes escaped.
std::string ffmpeg_debug_form(const std::optional<std::filesystem::path>& program);

}  // namespace tickreel::state
