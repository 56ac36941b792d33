/*
 * Builds the list of saved replays in two steps: kept_listing gathers the data from the library,
 * and kept_list_json writes it out without touching the library again. The query narrows only the
 * items; the total size and the boss rows come from the whole library whatever was asked. The
 * summary row is picked from the finished boss rows at writing time.
 */
#include "server/kept_list.h"

#include <algorithm>
#include <compare>
#include <set>

#include "base/text.h"
#include "json/writer.h"

namespace tickreel::server {

namespace {

// The needle must be lower-cased already, since only the text is lowered here. An empty needle is
// found in every text.
bool contains_lowered(std::string_view text, const std::string& needle) {
    return text::lower_full(text).find(needle) != std::string::npos;
}

// Chooses which lists can hold matches; kept_entry_matches still applies the whole query
// afterwards. A boss without a kind looks at the player's own entries alone. With neither, both
// lists are merged newest first, and the stable sort puts own entries before friends' ones of the
// same time.
std::vector<kept::KeptSummary> candidates(const kept::KeptLibrary& library, const KeptQuery& query) {
    if (query.kind == kept::KeptKind::imported) return kept::clone_entries(library.friend_entries);
    if (query.kind || query.boss) return kept::clone_entries(library.own_entries);
    std::vector<kept::KeptSummary> all = library.own_entries;
    all.insert(all.end(), library.friend_entries.begin(), library.friend_entries.end());
    std::stable_sort(all.begin(), all.end(), [](const kept::KeptSummary& a, const kept::KeptSummary& b) {
        return a.created_ms > b.created_ms;
    });
    return all;
}

// Fight times in IEEE total order; equal ones go to the smaller focus, then to the earlier entry.
bool better_pb(const kept::KeptSummary& candidate, const kept::KeptSummary& best) {
    // Both times must be set, which summarize_boss ensures by skipping untimed entries first. A
    // total order gives even NaN a fixed place, where a plain `<` would make the result depend on
    // the order of the entries.
    auto order = std::strong_order(*candidate.fight_secs, *best.fight_secs);
    if (order != 0) return order < 0;
    return candidate.focus_ms < best.focus_ms;
}

// Counts every entry of the boss but averages only the timed ones: times of 60, none and 90 give a
// count of 3, an average of 75 and a best of 60. The title is that of the last matching entry in
// the list.
BossSummary summarize_boss(const std::string& key, const std::vector<kept::KeptSummary>& own) {
    BossSummary row;
    row.boss_key = key;
    const kept::KeptSummary* pb = nullptr;
    double fight_total = 0;
    std::size_t timed = 0;
    for (const auto& entry : own) {
        if (entry.boss_key != key) continue;
        ++row.count;
        row.title = entry.title;
        // An entry without an icon leaves the one found earlier in place.
        if (entry.icon) row.icon = entry.icon;
        if (!entry.fight_secs) continue;
        fight_total += *entry.fight_secs;
        ++timed;
        if (!pb || better_pb(entry, *pb)) pb = &entry;
    }
    // A best entry exists only once something was timed, so the division never meets zero;
    // otherwise the three values stay unset.
    if (pb) {
        row.avg_fight_secs = fight_total / static_cast<double>(timed);
        row.pb_secs = pb->fight_secs;
        row.pb_id = pb->id;
    }
    return row;
}

void write_row(const BossSummary& row, json::TextWriter& w) {
    using namespace json_text;
    w.begin_object();
    write_str(w, "bossKey", row.boss_key);
    write_str(w, "title", row.title);
    write_opt_string(w, "icon", row.icon);
    write_u64(w, "count", row.count);
    write_opt_f64(w, "avgFightSecs", row.avg_fight_secs);
    write_opt_f64(w, "pbSecs", row.pb_secs);
    write_opt_string(w, "pbId", row.pb_id);
    w.end_object();
}

}  // namespace

bool kept_entry_matches(const kept::KeptSummary& entry, const KeptQuery& query) {
    // An entry without a boss key differs from any key asked for, so a boss filter leaves it out.
    if (query.boss && entry.boss_key != query.boss) return false;
    if (query.kind && entry.kind != *query.kind) return false;
    if (query.q && !contains_lowered(entry.title, *query.q) && !contains_lowered(entry.detail, *query.q)) return false;
    return true;
}

std::vector<BossSummary> summarize_bosses(const std::vector<kept::KeptSummary>& own) {
    std::set<std::string> keys;
    for (const auto& entry : own)
        if (entry.boss_key) keys.insert(*entry.boss_key);
    std::vector<std::pair<std::string, BossSummary>> rows;
    for (const auto& key : keys) {
        BossSummary row = summarize_boss(key, own);
        // The row is moved from only inside emplace_back, after the lowered title has been made
        // from it, so the order of the two arguments doesn't matter.
        rows.emplace_back(text::lower_full(row.title), std::move(row));
    }
    // Keys come in byte order already, so a stable sort by title leaves equal titles in key order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<BossSummary> out;
    for (auto& [title, row] : rows) out.push_back(std::move(row));
    return out;
}

KeptListing kept_listing(const kept::KeptLibrary& library, const KeptQuery& query) {
    KeptListing listing;
    for (auto& entry : candidates(library, query))
        if (kept_entry_matches(entry, query)) listing.items.push_back(std::move(entry));
    listing.total_bytes = kept::total_size_bytes(library);
    listing.bosses = summarize_bosses(library.own_entries);
    listing.boss = query.boss;
    if (!query.boss && !query.kind && !query.q) listing.unreadable = library.unreadable;
    listing.kept_folder = library.folder;
    return listing;
}

std::string kept_list_json(const KeptListing& listing) {
    json::TextWriter w;
    w.begin_object();
    w.key("items");
    w.begin_array();
    for (const auto& item : listing.items) kept::write_json(item, w);
    w.end_array();
    json_text::write_u64(w, "totalBytes", listing.total_bytes);
    w.key("bosses");
    w.begin_array();
    for (const auto& row : listing.bosses) write_row(row, w);
    w.end_array();
    w.key("summary");
    const auto& bosses = listing.bosses;
    // The search finds nothing both when no boss was asked for and when the boss has no entry of
    // the player's own; the summary is null in either case.
    auto summary = std::find_if(bosses.begin(), bosses.end(),
                                [&](const BossSummary& row) { return listing.boss && row.boss_key == *listing.boss; });
    if (summary == bosses.end())
        w.null();
    else
        write_row(*summary, w);
    w.key("unreadable");
    w.begin_array();
    for (const auto& entry : listing.unreadable) {
        w.begin_object();
        json_text::write_str(w, "id", entry.id);
        json_text::write_str(w, "reason", entry.reason);
        json_text::write_str(w, "folder", (listing.kept_folder / entry.id).string());
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

}  // namespace tickreel::server
