// Copies of the events an analysis needs, taken while the event journal is locked only for the copy:
// a time window with the state carried into it, and the kills of the journal with their fight reports
// worked out a group of nearby kills at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pvm/fight_report.h"
#include "state/storage/event_journal.h"

namespace tickreel::pvm {

// Lines of the journal copied while it is locked, to be parsed once it isn't: the lock is held for a walk
// and a copy, never for parsing or analysis.
class JournalLines {
public:
    using Pick = std::function<bool(std::int64_t ts, std::string_view type)>;
    // The events `pick` chooses, in journal order.
    JournalLines(const storage::EventJournal& journal, const Pick& pick);
    JournalLines() = default;

    std::size_t size() const { return lines_.size(); }
    std::int64_t ts(std::size_t i) const { return lines_[i].ts; }
    std::string_view type(std::size_t i) const { return types_[lines_[i].type]; }
    Event value(std::size_t i) const;
    // The least time of every event in the journal when it was walked; the largest value when it was empty.
    std::int64_t oldest() const { return oldest_; }
    // The greatest time of them; the smallest value when it was empty.
    std::int64_t newest() const { return newest_; }

    void add(std::int64_t ts, std::string_view type, std::string_view line);

private:
    struct Line {
        std::int64_t ts = 0;
        std::uint32_t type = 0;
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    std::string text_;
    std::vector<Line> lines_;
    std::vector<std::string> types_;
    std::int64_t oldest_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t newest_ = std::numeric_limits<std::int64_t>::min();
};

// The events of [from, to] in list order, then the latest event of each type before `from` (of equal
// times the later in the list): the state in force when the window opens.
std::vector<Event> window_events(std::span<const Event> events, std::int64_t from, std::int64_t to);
// The same cut of the journal, taken under its lock.
std::vector<Event> journal_window(const storage::EventJournal& journal, std::int64_t from, std::int64_t to);

// Kills that share one copy of the journal: from the first kill's fight start, at most 15 minutes of kill
// times and 200 kills.
struct KillGroup {
    std::vector<const Event*> kills;
    std::int64_t from = 0;  // the least fight start, 11 minutes earlier
    std::int64_t to = 0;    // the greatest kill time, 20 s later
};
// `kills` in time order, each with a known fight start.
std::vector<KillGroup> group_kills(std::span<const Event* const> kills);

// Every "npc_kill" and "boss_kc" event of the journal, copied once, and their index.
struct LiveKills {
    std::vector<Event> events;
    EventIndex index;
    explicit LiveKills(const storage::EventJournal& journal);
    LiveKills(const LiveKills&) = delete;
    LiveKills& operator=(const LiveKills&) = delete;
};

// The fight reports of live kills (events of one LiveKills), each worked out once.
class LiveReports {
public:
    explicit LiveReports(const storage::EventJournal& journal) : journal_(journal) {}
    // Works the reports of these kills out together, one window copy per group of nearby kills.
    void prepare(std::span<const Event* const> kills);
    std::optional<FightReport> report(const Event& kill);

private:
    const storage::EventJournal& journal_;
    std::unordered_map<const Event*, std::optional<FightReport>> memo_;
};

}  // namespace tickreel::pvm
