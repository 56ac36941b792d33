/*
 * Checks how NPC attacks are matched with the damage taken and judged against the player's
 * prayers, and how the results are served for a time range or a saved replay. The first tests call
 * the steps directly: rows for attacks, bands of protection prayer, the windows around attacks,
 * and the holding back of live rows. The later ones go through attacks_for_range() and
 * attacks_for_kept() with a journal, a library and caches, and use the cache counters to see what
 * was kept. Ticks are 600 ms long, so tick 100 is at 60,000 ms.
 */
#include <gtest/gtest.h>

#include "pvm/attacks.h"
#include "pvm/events.h"
#include "kept/kept_meta.h"
#include "support/test_support.h"

namespace tickreel::pvm::attacks {
namespace {

namespace fs = std::filesystem;
using namespace sample;

Event npc_attack(std::int64_t tick, const std::string& style, const std::string& npc = "1-1") {
    return event("npc_attack", tick, {{"npc", npc}, {"name", "Jad"}, {"style", style}});
}
Event hit(std::int64_t tick, std::int64_t amount, const std::string& hitsplat = "DAMAGE_ME") {
    return event("damage_taken", tick, {{"amount", amount}, {"hitsplat", hitsplat}});
}

// Writes each row as style, basis, verdict and hit tick, with "-" for a missing value, so "melee
// hit - 102;" is a melee attack matched with a hit on tick 102 and without a verdict. An attack
// that gets no row still takes its place in the text as "none;".
std::string rows_of(const std::vector<Event>& events) {
    const auto index = storage::index_events_by_type(events);
    std::string out;
    for (const auto& row : attack_rows(index, events_of_type(index, "npc_attack"))) {
        if (!row) {
            out += "none;";
            continue;
        }
        out += row->style.value_or("-") + " " + row->basis.value_or("-") + " " + row->verdict.value_or("-") + " " +
               (row->hit_tick ? std::to_string(*row->hit_tick) : "-") + ";";
    }
    return out;
}

TEST(AttackRows, HitsGoToTheAttacksThatCanHaveDealtThem) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::string expected;
    };
    // In the first case the hit on 102 fits both attacks; the melee attack gets it and the ranged
    // one is left with only its window. In the second the zero on 102 is passed over for the 5 on
    // 103. "Melee" with a capital letter counts as an unknown style. In the Smite case the right
    // prayer comes on only at tick 103, three ticks after the attack, which is still in time.
    const Case cases[] = {
        {"melee is served first",
         {npc_attack(100, "ranged"), npc_attack(101, "melee"), hit(102, 30)},
         "ranged window - -;melee hit - 102;"},
        {"a protected hit goes to its attack in the second pass",
         {prayers(90, "Protect from Missiles"), npc_attack(100, "ranged"), hit(102, 0), hit(103, 5)},
         "ranged hit right 103;"},
        {"poison is never a hit", {npc_attack(100, "magic"), hit(102, 8, "POISON")}, "magic window - -;"},
        {"an unknown style waits from 0 to 5 ticks and has no verdict",
         {prayers(90, "Protect from Melee"), npc_attack(100, "Melee"), hit(100, 9)},
         "- hit - 100;"},
        {"judged over the window: the tick with the right prayer",
         {prayers(90, "Smite"), npc_attack(100, "magic"), prayers(103, "Protect from Magic")},
         "magic window right -;"},
        {"an attack without a whole tick has no row",
         {Event{{"type", "npc_attack"}, {"ts", 1}, {"tick", 1.5}}},
         "none;"},
    };
    for (const auto& c : cases) EXPECT_EQ(rows_of(c.events), c.expected) << c.what;
}

TEST(PrayerBands, ProtectionStretchesAndTheirWindows) {
    const std::vector<Event> events{prayers(90, "Protect from Magic"), prayers(95, "Protect from Magic"),
                                    prayers(100, "Smite"), prayers(105, "Protect from Melee")};
    const auto index = storage::index_events_by_type(events);
    // The band that began at tick 90 is cut to the start asked for, 92. Repeating the same prayer
    // at 95 doesn't split it, and Smite ends it at 100. The last band is still open, so it ends
    // where the range does.
    const auto bands = prayer_bands(index, at(92), at(110));
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0].from, at(92));
    EXPECT_EQ(bands[0].to, at(100));
    EXPECT_EQ(bands[0].style, "magic");
    EXPECT_EQ(bands[1].from, at(105));
    EXPECT_EQ(bands[1].to, at(110));

    // Each attack reaches 10 s to both sides, giving -10,000 to 10,000 and 20,000 to 40,000 here.
    // They are joined although 10 s lie between them: attacks up to 30 s apart share a window, and
    // one more millisecond separates them.
    const std::vector<std::int64_t> joined{0, 30'000};
    EXPECT_EQ(attack_windows(joined), (std::vector<std::pair<std::int64_t, std::int64_t>>{{-10'000, 40'000}}));
    const std::vector<std::int64_t> apart{0, 30'001};
    EXPECT_EQ(attack_windows(apart).size(), 2u);

    // A band that spans the gap between two windows comes back in two pieces, 5 to 10 and 20 to
    // 25.
    const std::vector<std::pair<std::int64_t, std::int64_t>> windows{{0, 10}, {20, 30}};
    const std::vector<PrayerBand> long_band{{5, 25, "magic"}};
    const auto pieces = clip_bands(windows, long_band);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].to, 10);
    EXPECT_EQ(pieces[1].from, 20);
}

TEST(HoldLive, RowsFromSinceAndBandsFromTenSecondsBefore) {
    std::vector<AttackRow> rows{{.ts = 19'999, .verdict = "right"}, {.ts = 20'000, .verdict = "right", .damage = 5}};
    std::vector<PrayerBand> bands{{5'000, 12'000, "magic"}, {10'000, 19'000, "melee"}};
    // Rows from 20,000 on become live and lose their verdict and damage; the row one millisecond
    // earlier stays as it was. Bands stop 10 s sooner, at 10,000: the first is cut there, and the
    // second, which starts there, is dropped.
    hold_live(rows, bands, 20'000);
    EXPECT_FALSE(rows[0].live);
    EXPECT_TRUE(rows[1].live);
    EXPECT_FALSE(rows[1].verdict);
    EXPECT_FALSE(rows[1].damage);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].to, 10'000);
}

// The parts share ownership of one journal, library and set of caches, so what one call caches is
// there for the next.
struct Buffer {
    tickreel::testing::TempDir dir;
    std::shared_ptr<storage::EventJournal> journal = std::make_shared<storage::EventJournal>();
    std::shared_ptr<kept::LibraryCell> library = std::make_shared<kept::LibraryCell>();
    std::shared_ptr<Caches> caches = std::make_shared<Caches>();
    PvmParts parts() const { return {journal, library, caches}; }
};

TEST(AttacksForRange, RowsSettleFifteenSecondsBehindTheClockAndTheNewestEvent) {
    Buffer b;
    const std::int64_t now = at(1000);
    b.journal->append_event(npc_attack(900, "magic", "1-1"), state::now_ms());
    b.journal->append_event(event("npc_attack", 975, {{"ts", now - 15'000}, {"npc", "2-1"}}), state::now_ms());
    b.journal->append_event(event("npc_attack", 976, {{"ts", now - 14'999}, {"npc", "3-1"}}), state::now_ms());
    // Brings the newest event up to the clock, so that 15 s behind either of them is 585,000.
    // Without it the newest event would be the attack at 585,001.
    b.journal->append_event(event("tick", 1000), state::now_ms());
    auto list = attacks_for_range(b.parts(), 0, now, std::nullopt, now);
    EXPECT_EQ(list.attacks.size(), 3u);
    EXPECT_EQ(list.settled, now - 15'000);
    // The attack exactly 15 s old is settled and the one a millisecond younger isn't, so all three
    // are answered but only two are cached.
    EXPECT_EQ(b.caches->attacks.settled_count(), 2u);

    b.caches->forget_buffer();
    EXPECT_EQ(b.caches->attacks.settled_count(), 0u);
}

TEST(AttacksForRange, TheAnswerStartsAtTheLaterOfFromAndAfterLessForty) {
    Buffer b;
    for (std::int64_t tick : {100, 200, 300}) b.journal->append_event(npc_attack(tick, "magic"), state::now_ms());
    const std::int64_t now = at(10'000);
    // The last argument less 40 s is 80,000, before the asked start of 90,000, so the asked start
    // holds. In the next call it is 180,000, the time of tick 300, and the attack on that very
    // tick is still included.
    auto whole = attacks_for_range(b.parts(), at(150), at(400), at(150) + 30'000, now);
    EXPECT_EQ(whole.from, at(150));
    EXPECT_EQ(whole.attacks.size(), 2u);
    auto newest = attacks_for_range(b.parts(), at(150), at(400), at(300) + 40'000, now);
    EXPECT_EQ(newest.from, at(300));
    EXPECT_EQ(newest.attacks.size(), 1u);
    // A range that ends before it starts gives an empty answer and not an error, with `settled` no
    // later than its end.
    auto reversed = attacks_for_range(b.parts(), 50, 10, std::nullopt, now);
    EXPECT_EQ(reversed.from, 50);
    EXPECT_TRUE(reversed.attacks.empty());
    EXPECT_EQ(reversed.settled, 10);
    EXPECT_EQ(attack_list_json(reversed), R"({"from":50,"attacks":[],"prayers":[],"settled":10,"live":null})");
}

TEST(AttacksForRange, BandsOfALaterAnswerStartAtItsStartWithinAWindowOpenedLongBefore) {
    Buffer b;
    b.journal->append_event(prayers(90, "Protect from Melee"), state::now_ms());
    // 24 s apart: one window from 10 s before the first attack to 10 s after the second.
    for (std::int64_t tick : {100, 140}) b.journal->append_event(npc_attack(tick, "melee"), state::now_ms());
    // The answer starts at tick 120, or 72,000 ms, after the first attack. The second attack alone
    // would open its window only at 74,000, so a band from 72,000 shows that the earlier attack
    // still counts towards the window.
    const auto list = attacks_for_range(b.parts(), at(95), at(170), at(120) + 40'000, at(10'000));
    EXPECT_EQ(list.from, at(120));
    ASSERT_EQ(list.prayers.size(), 1u);
    EXPECT_EQ(list.prayers[0].from, at(120));
    EXPECT_EQ(list.prayers[0].to, at(140) + 10'000);
    EXPECT_EQ(list.prayers[0].style, "melee");
}

TEST(AttacksForKept, TheEightMostRecentSavedReplaysAreKept) {
    Buffer b;
    kept::KeptLibrary library{b.dir / "kept", {}, {}};
    for (int i = 1; i <= 9; ++i) {
        kept::Meta meta;
        meta.summary.id = std::to_string(i);
        meta.events = {npc_attack(100, "melee"), hit(100, 4)};
        fs::create_directories(library.folder / meta.summary.id);
        // The events are read back from this file; the library itself holds only the summaries.
        ASSERT_TRUE(kept::write_meta_file(library.folder / meta.summary.id, meta));
        library.own_entries.push_back(meta.summary);
    }
    b.library->replace(library);
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(attacks_for_kept(b.parts(), std::to_string(i), 0));
    // Served from the cache, so the count stays at 8, but it also makes "1" the most recently
    // used. Reading "9" then pushes out "2", and asking for "2" again is the tenth read.
    ASSERT_TRUE(attacks_for_kept(b.parts(), "1", 0));
    EXPECT_EQ(b.caches->saved_fights.replays_read(), 8u);
    auto nine = attacks_for_kept(b.parts(), "9", 0);
    ASSERT_TRUE(nine);
    // Without prayer events there is neither a prayer nor a verdict. The fields that belong to a
    // running buffer, `from`, `settled` and `live`, are null for a saved replay.
    EXPECT_EQ(attack_list_json(**nine),
              R"({"from":null,"attacks":[{"ts":60000,"tick":100,"name":"Jad","style":"melee","prayer":null,)"
              R"("verdict":null,"basis":"hit","hitTick":100,"hitTs":60000,"damage":4,"live":false}],)"
              R"("prayers":[],"settled":null,"live":null})");
    ASSERT_TRUE(attacks_for_kept(b.parts(), "1", 0));
    ASSERT_TRUE(attacks_for_kept(b.parts(), "2", 0));
    EXPECT_EQ(b.caches->saved_fights.replays_read(), 10u);  // "2" was the least recently used
    EXPECT_EQ(attacks_for_kept(b.parts(), "10", 0).error().sentence, "No such saved replay");
}

}  // namespace
}  // namespace tickreel::pvm::attacks
