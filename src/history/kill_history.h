// The kill history: every boss kill and death the program has seen, kept for good in history.jsonl (an
// append-only journal of record, amend and seeded lines) and in memory in time order, with a change stamp
// that moves by one for every line appended. One object per program, made at start-up; its lock guards the
// lists, the open file and the queue of events waiting for the history thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/records.h"
#include "platform/unique_fd.h"
#include "state/storage/game_events.h"

namespace tickreel::history {

struct QueuedEvent {
    nlohmann::json event;
    std::int64_t due_ms = 0;
};

// What the kill history lock guards.
struct HistoryRecords {
    std::filesystem::path path;  // data folder / history.jsonl
    platform::UniqueFd file;     // opened for appending; invalid when absent
    std::vector<Kill> kills;     // ascending ts, equal ts in insertion order
    std::vector<Death> deaths;
    std::vector<QueuedEvent> queue;
    std::uint64_t stamp = 0;
    bool loaded = false;   // read at start, or written whole since
    bool seeded = false;   // the Saved library's records were added once
    bool started = false;  // the history thread finished its start-up work
    // history.jsonl was there but couldn't be read: the first seeding moves it aside before writing.
    bool unreadable = false;
    // It couldn't be moved aside either: nothing is written this run, so its lines aren't lost.
    bool writes_off = false;
    // The last write may have left a partial line: the next one starts on a line of its own.
    bool broken_line = false;
};

class KillHistory {
public:
    explicit KillHistory(std::filesystem::path path = {});
    KillHistory(const KillHistory&) = delete;
    KillHistory& operator=(const KillHistory&) = delete;

    template <class Work>
    decltype(auto) with(Work&& work) {
        std::lock_guard hold(mutex_);
        return std::forward<Work>(work)(records_);
    }
    template <class Work>
    decltype(auto) with(Work&& work) const {
        std::lock_guard hold(mutex_);
        return std::forward<Work>(work)(std::as_const(records_));
    }

    std::uint64_t stamp() const;
    // Queues a copy of a kill-count, death or chest event for the history thread, due 30 s after `now_ms`;
    // an event without a positive "ts" takes `now_ms`.
    void queue_event(const nlohmann::json& event, std::int64_t now_ms);
    // Waits with the lock until the queue has an entry due by `now_ms()` or `slice` has passed; true when
    // one is due. The thread calls it in slices so that it notices the quit.
    template <class Now>
    bool wait_for_due(Now&& now_ms, std::chrono::milliseconds slice) {
        std::unique_lock hold(mutex_);
        if (!records_.started || !has_due(now_ms())) wake_.wait_for(hold, slice);
        return records_.started && has_due(now_ms());
    }
    void wake() { wake_.notify_all(); }
    // Held by the history thread for its start-up work and each batch; the quit step only tries it.
    std::timed_mutex& busy() { return busy_; }

private:
    bool has_due(std::int64_t now) const;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::timed_mutex busy_;
    HistoryRecords records_;
};

// The kill history as a listener of the game events' door: kill-count, death and chest events are queued
// for the history thread, which waits for whatever else tells of the same kill before it writes.
storage::EventListener kill_history_listener(std::shared_ptr<KillHistory> history);

// The stamp of the history: how the status answer's "historyStamp" is read.
std::uint64_t stamp(const KillHistory& history);

// The operations below are called with the kill history lock held.

void insert_kill(HistoryRecords& h, Kill kill);
void insert_death(HistoryRecords& h, Death death);
// Writes one line (and its line feed) when the file is open, then moves the stamp, also on failure.
void append_line(HistoryRecords& h, std::string_view line);
// Adds a kill found now: a kill line, an amend line, or nothing when a stored kill already says it all.
void add_kill(HistoryRecords& h, Kill kill);
// Adds a death: a death line, an amend line or nothing. With `skip_if_near` (a death in a raid) the death
// is dropped when a stored death lies between `since` and 10 s after it.
void add_death(HistoryRecords& h, Death death, bool skip_if_near, std::int64_t since);
void mark_seeded(HistoryRecords& h);
// history.jsonl opened for appending, created when missing; invalid (and logged) on failure.
platform::UniqueFd open_append(const std::filesystem::path& path);

// Two reports of one kill.
bool same_kill(const Kill& a, const Kill& b);
// `kept` merged with a new report of the same kill; the caller passes a copy of the kill it keeps.
Kill merge_kill(Kill kept, const Kill& incoming);
// Two deaths 10 s apart or less are one.
bool same_death(const Death& a, const Death& b);
// `kept` with the boss fields and keptId it lacks taken from `incoming`.
Death merge_death(Death kept, const Death& incoming);

// Reads history.jsonl back at start-up and opens it for appending.
void load(KillHistory& history);
// The same over the file's bytes, for tests and the benchmark; `h.path` names the file in log lines.
void read_back(HistoryRecords& h, std::string_view bytes);

}  // namespace tickreel::history
