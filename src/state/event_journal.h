// The game events kept in memory and in events.jsonl, one compact JSON object per line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/unique_fd.h"
#include "state/helpers.h"

namespace tickreel::state {

struct AppState;

struct EventJournal {
    platform::UniqueFd file;  // events.jsonl open for appending; invalid when it couldn't be opened
    std::filesystem::path path;
    std::vector<nlohmann::json> events;  // every event still kept, in append order
    std::optional<std::int64_t> dirty_since;  // steady ms of the first removal the file doesn't reflect yet
    std::uint64_t removed = 0;                // removals since the file was last rewritten
    std::uint64_t skipped_lines = 0;          // broken lines passed over when the file was read at start
};

// The newest event of each state type ("prayers", "equipment", "spec", "inventory").
using LatestStates = std::map<std::string, nlohmann::json>;

// The event's "ts" when it is an object with an integer "ts" in the signed 64-bit range; else 0.
std::int64_t event_ts(const nlohmann::json& event);

// events.jsonl opened for appending (created 0644 when missing). A last line without its line feed
// (a crash mid-write) gets one first, so the next event starts a line of its own.
platform::UniqueFd open_append(const std::filesystem::path& path);

struct JournalRead {
    std::vector<nlohmann::json> events;  // objects with a positive "ts", in file order
    std::uint64_t bad_lines = 0;         // lines that weren't a JSON object (blank lines not counted)
};

// Reads events.jsonl line by line: a broken line is skipped and counted, never a reason to lose the
// rest. A missing or unreadable file reads as no events.
JournalRead read_events(const std::filesystem::path& path);

// The journal as the start-up builds it: the events read back, the file open for appending.
EventJournal load_event_journal(const std::filesystem::path& path);

// The caller holds the journal's lock. A non-object is dropped; a missing or non-integer "ts" becomes
// `now`; the line is written (an I/O error is ignored) and the event kept.
void append_event(EventJournal& journal, nlohmann::json event, std::int64_t now = now_ms());

// Compact JSON with keys in byte order, as each line of events.jsonl holds it.
std::string event_line(const nlohmann::json& event);

// Repeats each latest state event that is 240 s old or more, with "ts" = now, "repeat": true and no
// "tick", so the journal always has every player state at most about 4 minutes before any moment.
void repeat_stale_states(AppState& state, std::int64_t now);

}  // namespace tickreel::state

namespace tickreel::storage {

// Rewrites events.jsonl from the list (the caller holds the journal's lock), then reopens it for
// appending. Success clears `removed` and `dirty_since`; failure logs "Can't write {path}: {error}".
void write_jsonl(state::EventJournal& journal);

}  // namespace tickreel::storage
