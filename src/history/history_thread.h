// The "history" thread: brings the kill history up to date at start (the first time from the Saved library
// and the buffer's events, later from the events since its newest record), then adds the kill-count, death
// and chest events queued while the program runs, each 30 s after it arrived, with the events around it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "history/from_events.h"
#include "history/kill_history.h"
#include "kept/kept_library.h"
#include "state/app_state.h"
#include "state/storage/event_journal.h"

namespace tickreel::history {

// What the thread, its adding step and the quit step read and change.
struct HistoryParts {
    std::shared_ptr<const state::AppState> app;
    std::shared_ptr<KillHistory> history;
    std::shared_ptr<const storage::EventJournal> journal;
    std::shared_ptr<const kept::LibraryCell> library;
    ClockRef clock;
};

// The thread's body: the start-up work, then the queue until a stop is asked for or the program quits.
void run_history(const HistoryParts& parts, std::stop_token stop);
// The start-up work alone (the thread's first step).
void catch_up(const HistoryParts& parts);

// Adds the kills and deaths the anchors tell, looking at the events between from_ms and to_ms.
void add_from_events(const HistoryParts& parts, std::span<const nlohmann::json> anchors, std::int64_t from_ms,
                     std::int64_t to_ms, std::string_view label);

// At quit, after the thread has ended: whatever is still queued, due or not, unless the thread was busy.
void add_queued_at_quit(const HistoryParts& parts);

// The library's own saved replays of kind boss or death, newest first, each with its folder.
std::vector<SavedEntry> saved_entries(const kept::LibraryCell& library);
bool saved_library_readable(const state::AppState& app, const kept::LibraryCell& library);
std::vector<nlohmann::json> kill_events_since(const storage::EventJournal& journal, std::int64_t since);
RaidSplits raid_splits_in_journal(std::shared_ptr<const storage::EventJournal> journal);

}  // namespace tickreel::history
