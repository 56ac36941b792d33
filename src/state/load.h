// Building the application state at start: the log, the settings, the folders, the event journal and
// what follows from it, and, through hooks, the subsystems' objects that the start-up code made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "state/app_state.h"
#include "state/event_journal.h"
#include "state/marks.h"

namespace tickreel::state {

// The steps of the load that fill the subsystems' objects, which the start-up code makes and the hooks
// reach. An empty hook is skipped (its object keeps the empty value it starts with); each runs at its
// place in the load's order.
struct LoadHooks {
    // The FFmpeg candidates in the order they are tried: (the ffmpegPath setting or none, the data folder).
    // The first that is an existing regular file is used. Without this hook only the setting is tried.
    std::function<std::vector<std::filesystem::path>(const std::optional<std::filesystem::path>& setting,
                                                     const std::filesystem::path& data_dir)>
        find_ffmpeg;
    // audio-streams.json of the data folder, read back.
    std::function<void()> load_audio_streams;
    // The buffer index of the buffer folder, loaded from disk.
    std::function<void(const std::filesystem::path& buffer_dir)> load_buffer_index;
    // The saved-replay library of the kept folder.
    std::function<void(AppState&)> load_kept_library;
    // Saves and clips that were still waiting for their footage when the program stopped.
    std::function<void(AppState&)> restore_pending_keeps;
    std::function<void(AppState&)> restore_pending_clips;
    // history.jsonl back into memory, opened for appending.
    std::function<void(AppState&)> load_kill_history;
    // The FFmpeg in use, the first candidate found or none, and with it the set-up state (ready, or
    // failed with "FFmpeg wasn't found").
    std::function<void(const std::optional<std::filesystem::path>& found)> settle_ffmpeg;
};

// Builds the one application state of the run from the data folder. Never fails: every problem is logged
// or passed over and the program starts with what could be had. Opens data folder/app.log as the process
// log unless a log is open already.
std::unique_ptr<AppState> load_app_state(const std::filesystem::path& data_dir, const LoadHooks& hooks = {});

// The event journal and the marks start-up rebuilds from it, each behind its own lock; start-up hands
// them to their users.
struct EventRecords {
    std::shared_ptr<EventJournal> journal;
    std::shared_ptr<HeardFrom> heard_from;
    std::shared_ptr<Encounters> encounters;
};

// Reads data folder/events.jsonl back, closes a visit to an instance that the last run left open long
// ago, and rebuilds the sources heard and the encounter marks from the journal's events.
EventRecords load_event_records(const std::filesystem::path& data_dir, const Clock& clock = SystemClock::instance());

// Whether the last run ended inside an instance: the journal's newest event is at least 10 minutes old and
// its "instance" events leave the player entered and not left. Also answers that newest time (0 for none).
std::pair<bool, std::int64_t> closed_inside_instance(const EventJournal& journal, std::int64_t now);

// The sources heard, by source and by "source:type", from journaled events.
void note_heard_from_events(const EventJournal& journal, HeardFrom& heard);

// The FFmpeg path as the start line shows it: None, or Some("path") with backslashes and quotes escaped.
std::string ffmpeg_debug_form(const std::optional<std::filesystem::path>& program);

}  // namespace tickreel::state
