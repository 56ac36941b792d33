// A kill beside the player's earlier kills of the same boss, from the saved replays and the live event
// journal: how many, the fastest (the personal best) and the average of each figure.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "pvm/fight_report.h"
#include "pvm/journal_window.h"
#include "kept/kept_library.h"

namespace tickreel::pvm {

// The seven figures of a fight, in their written order; fightSecs is always present.
inline constexpr std::array<std::string_view, 7> kSummaryKeys = {"fightSecs",      "uptime", "dealt", "taken",
                                                                 "prayerSwitches", "food",   "doses"};
struct FightSummary {
    std::array<std::optional<double>, 7> figures;
};

struct FightCompare {
    std::uint64_t earlier = 0;
    FightSummary pb;
    std::int64_t pb_ts = 0;
    std::optional<std::int64_t> pb_kc;
    std::optional<std::string> pb_kept_id;
    FightSummary average;
};

struct FightReply {
    FightReport report;
    std::optional<FightCompare> compare;
    std::optional<std::string> boss;  // none when compared under the killed NPC's own name
};

FightSummary fight_summary(const FightReport& report);
// None when no fight lies before `ts`.
std::optional<FightCompare> compare_with_earlier(std::int64_t ts, std::span<const FightReport> fights);

// The fight report of each saved replay's kill, kept while meta.json stays the same file (path, time
// and size). Only reports are kept: a replay without one is read again next time.
class SavedFightCache {
public:
    std::optional<FightReport> fight_of_saved_replay(const kept::KeptSummary& summary,
                                                     const std::filesystem::path& folder);
    // The events of a saved replay, counted.
    Result<std::vector<Event>> read_events(const std::filesystem::path& folder);
    std::uint64_t replays_read() const { return replays_read_; }

private:
    std::atomic<std::uint64_t> replays_read_ = 0;
    struct Entry {
        std::int64_t mtime_ns = 0;
        std::uint64_t size = 0;
        FightReport report;
    };
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

// The reports of the saved replays of that boss whose focus lies before `ts`, in library order.
std::vector<FightReport> earlier_kills(const kept::LibraryCell& library, SavedFightCache& cache,
                                       std::string_view boss_key, std::int64_t ts);

// The live kills to look among, and their reports.
struct LiveFights {
    const EventIndex& kills;
    LiveReports& reports;
};

FightReply reply_for_kill(const kept::LibraryCell& library, SavedFightCache& cache, FightReport report,
                          std::string_view key, const std::string& title, const LiveFights& live);

// Ties a report to the saved replay whose focus it lies within 2 s of: kc, keptId. True when tied.
bool tie_to_replay(FightReport& report, const kept::KeptSummary& summary);

}  // namespace tickreel::pvm
