// GET /api/kept: the saved replays that pass the query's filters, the library's size and one summary
// row per boss of the player's own saved replays, and the entries whose meta.json doesn't read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kept/kept_library.h"
#include "kept/kept_meta.h"

namespace tickreel::server {

struct KeptQuery {
    std::optional<std::string> boss;
    std::optional<kept::KeptKind> kind;
    std::optional<std::string> q;  // trimmed and lower-cased
};

// The filters of the list: the exact boss key, the kind, and the search text in the title or detail.
bool kept_entry_matches(const kept::KeptSummary& entry, const KeptQuery& query);

struct BossSummary {
    std::string boss_key;
    std::string title;
    std::optional<std::string> icon;
    std::size_t count = 0;
    std::optional<double> avg_fight_secs;
    std::optional<double> pb_secs;
    std::optional<std::string> pb_id;
};

// One row per boss key of the own list, sorted by lower-cased title, then by key.
std::vector<BossSummary> summarize_bosses(const std::vector<kept::KeptSummary>& own);

// What the answer holds, copied out of the library while its lock is held.
struct KeptListing {
    std::vector<kept::KeptSummary> items;
    std::uint64_t total_bytes = 0;
    std::vector<BossSummary> bosses;
    std::optional<std::string> boss;  // the boss asked for
    // Entries whose meta.json doesn't read; having no kind, title or boss, only an unfiltered list has them.
    std::vector<kept::UnreadableEntry> unreadable;
    std::filesystem::path kept_folder;  // where their folders are, for the player to look
};
KeptListing kept_listing(const kept::KeptLibrary& library, const KeptQuery& query);

// The whole answer's text, written once the lock is let go.
std::string kept_list_json(const KeptListing& listing);

}  // namespace tickreel::server
