// The saved-replay list's boss rows: the PB is the fastest saved fight time of the player's own replays,
// whatever the game said about each kill, and the rows stand by title.
#include <gtest/gtest.h>

#include <cmath>

#include "server/kept_list.h"

namespace tickreel::server {
namespace {

using kept::KeptKind;
using kept::KeptSummary;

// Checks how saved replays are summed up into one row per boss, and how friends' replays are kept
// out of those rows. The tests build entries with saved(), whose list order runs from older to
// newer, and pass them to summarize_bosses. Ties, titles and icons depend on that order. The last
// test goes through kept_listing instead, where a filter picks the items while the boss rows still
// come from the player's own list.
KeptSummary saved(std::string id, std::string key, std::optional<double> secs, std::int64_t focus = 0,
                  std::string detail = "") {
    KeptSummary s;
    s.id = std::move(id);
    s.kind = KeptKind::boss;
    s.title = key == "vorkath" ? "Vorkath" : key == "zulrah" ? "Zulrah" : key;
    s.detail = std::move(detail);
    // Moved only after the title was worked out from it; the other way round, the title would be
    // read from a moved-from string.
    s.boss_key = std::move(key);
    s.fight_secs = secs;
    s.focus_ms = focus;
    return s;
}

// Points into the given vector, so the rows must outlive the result; nullptr means the boss has no
// row.
const BossSummary* row_of(const std::vector<BossSummary>& rows, const std::string& key) {
    for (const auto& row : rows)
        if (row.boss_key == key) return &row;
    return nullptr;
}

TEST(KeptBossRows, ThePbIsTheFastestSavedFightTime) {
    using Entries = std::vector<KeptSummary>;
    // The average covers timed kills alone: no time and 95 s give 95, while 80 s and 78 s give (80
    // + 78) / 2 = 79. With no timed kill there is still a row, but its PB and average are empty.
    const struct {
        const char* what;
        Entries own;
        std::optional<std::string> pb_id;
        std::optional<double> pb_secs;
        std::optional<double> average;
    } cases[] = {
        {"the only timed kill", {saved("a", "vorkath", 90.0)}, "a", 90.0, 90.0},
        {"a kill without a time is never the PB",
         {saved("a", "vorkath", std::nullopt, 0, "KC 412 · new PB"), saved("b", "vorkath", 95.0)},
         "b",
         95.0,
         95.0},
        {"no fight time at all",
         {saved("a", "vorkath", std::nullopt), saved("b", "vorkath", std::nullopt)},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        // The game's "new PB" on the detail line plays no part: only the saved fight times are compared.
        {"the faster kill, whatever the game said",
         {saved("a", "vorkath", 80.0, 10, "KC 413 · 1:20.0 · new PB"), saved("b", "vorkath", 78.0, 20, "KC 414")},
         "b",
         78.0,
         79.0},
        {"equal times go to the smaller focus",
         {saved("a", "vorkath", 80.0, 20), saved("b", "vorkath", 80.0, 10)},
         "b",
         80.0,
         80.0},
        {"equal times and focus go to the older",
         {saved("a", "vorkath", 80.0, 5), saved("b", "vorkath", 80.0, 5)},
         "a",
         80.0,
         80.0},
        {"another boss's faster kill doesn't count",
         {saved("a", "vorkath", 80.0), saved("z", "zulrah", 40.0)},
         "a",
         80.0,
         80.0},
    };
    for (const auto& c : cases) {
        const auto rows = summarize_bosses(c.own);
        const auto* row = row_of(rows, "vorkath");
        ASSERT_NE(row, nullptr) << c.what;
        EXPECT_EQ(row->pb_id, c.pb_id) << c.what;
        // Exact comparison of doubles works here because these times and their averages are whole
        // numbers.
        EXPECT_EQ(row->pb_secs, c.pb_secs) << c.what;
        EXPECT_EQ(row->avg_fight_secs, c.average) << c.what;
    }
}

// Title and icon are chosen separately. The newer entry gives the title but has no icon, so the
// icon falls back to the older one. The count includes the untimed kill.
TEST(KeptBossRows, CountTitleAndIconComeFromTheBosssNewestReplays) {
    auto first = saved("a", "vorkath", 80.0);
    first.icon = "vorkath";
    auto second = saved("b", "vorkath", std::nullopt);
    second.title = "Vorkath (hard)";
    const auto rows = summarize_bosses({first, second});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].count, 2u);
    EXPECT_EQ(rows[0].title, "Vorkath (hard)");
    EXPECT_EQ(rows[0].icon, "vorkath") << "the newest icon that is there";
}

// "zulrah" and "Zulrah" are equal once lower-cased, so the keys decide and a comes before b.
// Araxxor stands first although its key, c, is the last.
TEST(KeptBossRows, RowsStandByLowerCasedTitleThenByKey) {
    auto b = saved("1", "b", 1.0);
    b.title = "zulrah";
    auto a = saved("2", "a", 1.0);
    a.title = "Zulrah";
    auto c = saved("3", "c", 1.0);
    c.title = "Araxxor";
    const auto rows = summarize_bosses({b, a, c});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].boss_key, "c");
    EXPECT_EQ(rows[1].boss_key, "a");
    EXPECT_EQ(rows[2].boss_key, "b");
}

// The friend's 30 s would beat the own 90 s if it counted, and the friend's Zulrah would add a
// second row.
TEST(KeptBossRows, FriendsReplaysMakeNoRowAndTheSummaryComesFromTheOwnList) {
    kept::KeptLibrary library;
    library.own_entries = {saved("own", "vorkath", 90.0)};
    auto friends = saved("friend", "vorkath", 30.0);
    friends.kind = KeptKind::imported;
    friends.imported = true;
    library.friend_entries = {friends, saved("friend-z", "zulrah", 20.0)};
    // Filters by boss and by kind, which leaves just the friend's Vorkath replay as an item.
    const auto listing = kept_listing(library, {"vorkath", KeptKind::imported, std::nullopt});
    ASSERT_EQ(listing.items.size(), 1u);
    EXPECT_EQ(listing.items[0].id, "friend");
    ASSERT_EQ(listing.bosses.size(), 1u);
    EXPECT_EQ(listing.bosses[0].pb_id, "own");
    // The summary for the filtered boss is there even though none of the listed items is the
    // player's own.
    EXPECT_NE(kept_list_json(listing).find(R"("summary":{"bossKey":"vorkath")"), std::string::npos);
}

}  // namespace
}  // namespace tickreel::server
