// The raid splits of the footage being watched: the raid runs of a stretch of the buffer or of one saved
// replay, each room with the player's best time for it among every other recorded run of that raid (kill
// history, saved replays, buffer) and the difference to it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/refusal.h"
#include "history/kill_history.h"
#include "history/split_builder.h"
#include "kept/kept_library.h"
#include "state/storage/event_journal.h"

namespace tickreel::splits {

using RaidList = std::shared_ptr<const std::vector<RaidSplit>>;

// The splits of each saved replay, computed once per folder while the program runs. Start-up makes one,
// shared by the viewer's splits route and every replay data written, so a replay is read once for all of
// them. A replay whose events can't be read is read again next time, so a repaired meta.json is seen.
class KeptSplitsCache {
public:
    RaidList kept_splits(const std::filesystem::path& folder);

private:
    std::mutex mutex_;
    std::map<std::string, RaidList, std::less<>> lists_;
};

// A saved replay's events reduced to the members the splits read, as (key, value) pairs in file order: the
// "events" member of an object (a second one is an error), or an array of at most one element, the list.
Result<std::vector<std::vector<std::pair<std::string, nlohmann::json>>>> read_split_events(std::string_view text);

struct SplitsParts {
    std::shared_ptr<const storage::EventJournal> journal;
    std::shared_ptr<const history::KillHistory> history;
    std::shared_ptr<const kept::LibraryCell> library;
    std::shared_ptr<KeptSplitsCache> cache;
};

struct SplitsQuery {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    std::optional<std::string> kept;
};

// The answer raids with their bests, or the refusal. `now` closes a raid still running in the buffer.
std::expected<std::vector<RaidSplit>, Refusal> raid_splits(const SplitsParts& parts, const SplitsQuery& query,
                                                           std::int64_t now);

// {"raids": [...], "watch": [...]} with the watch list of NPC keys.
std::string splits_json(std::vector<RaidSplit> raids);

// A raid's time: its kill-count message's, else its last complete room's end, else its end.
std::int64_t run_time(const RaidSplit& raid);
// "from", or "from:after".
std::string room_best_key(std::string_view from, const std::optional<std::string>& after);

}  // namespace tickreel::splits
