/*
 * Checks the comparison of a boss kill with the earlier ones, and the queries that find the kill.
 * The first tests give compare_with_earlier() ready-made reports. The others save replays to a
 * temporary folder, add live kills to an in-memory journal and ask through answer_fight_query() or
 * analyse_clip(), which draw on both sources. A shared cache counts the replays read, so tests can
 * tell a reused replay from one read again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "pvm/events.h"
#include "pvm/fight_json.h"
#include "pvm/fight_query.h"
#include "kept/kept_meta.h"
#include "support/test_support.h"

namespace tickreel::pvm {
namespace {

namespace fs = std::filesystem;
using namespace sample;

// Damage is set only when given, so a fight can lack that figure and show how averages treat the
// gap.
FightReport fight(std::int64_t ts, std::int64_t ticks, std::optional<std::int64_t> dealt = std::nullopt) {
    FightReport r;
    r.ts = ts;
    r.ticks = ticks;
    if (dealt) r.damage = FightDamage{*dealt};
    return r;
}

TEST(Compare, AveragesOverTheFightsThatHaveEachFigure) {
    // Only the three fights before time 5 count. The average damage is (100 + 300) / 2 = 200, as
    // the fight without damage is left out of the divisor too. The best time is 150 ticks of 0.6
    // s, or 90 s.
    const std::vector<FightReport> fights{fight(1, 150, 100), fight(2, 200), fight(3, 160, 300), fight(9, 10)};
    auto c = compare_with_earlier(5, fights);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->earlier, 3u);
    EXPECT_EQ(c->pb_ts, 1);
    EXPECT_EQ(c->pb.figures[0], 90.0);  // 150 ticks count as 90 s
    EXPECT_EQ(c->average.figures[2], 200.0);
    EXPECT_FALSE(c->average.figures[5]);
    // Nothing comes before the first fight, so there is no comparison at all, not one with zero
    // fights.
    EXPECT_FALSE(compare_with_earlier(1, fights));
}

TEST(Compare, EqualTimesGoToTheEarlierKillThenToTheFirstGathered) {
    auto first = fight(7, 100);
    first.kept_id = "a";
    auto second = fight(7, 100);
    second.kept_id = "b";
    // All three took equally long. The one at 8 is listed first but is later; the two at 7 tie in
    // time as well, and their order in the list decides.
    const std::vector<FightReport> fights{fight(8, 100), first, second};
    EXPECT_EQ(compare_with_earlier(10, fights)->pb_kept_id, "a");
}

// A data folder's saved-replay library with replays made of given events, and an in-memory journal.
struct Library {
    tickreel::testing::TempDir dir;
    std::shared_ptr<kept::LibraryCell> cell = std::make_shared<kept::LibraryCell>();
    std::shared_ptr<storage::EventJournal> journal = std::make_shared<storage::EventJournal>();
    std::shared_ptr<Caches> caches = std::make_shared<Caches>();
    kept::KeptLibrary library{dir / "kept", {}, {}};

    void save(const std::string& id, std::int64_t focus, const std::vector<Event>& events,
              std::optional<std::int64_t> kc = std::nullopt) {
        kept::Meta meta;
        meta.summary.id = id;
        meta.summary.title = "Vorkath";
        meta.summary.kind = kept::KeptKind::boss;
        meta.summary.focus_ms = focus;
        meta.summary.boss_key = "vorkath";
        meta.summary.kc = kc;
        meta.events = events;
        fs::create_directories(library.folder / id);
        ASSERT_TRUE(kept::write_meta_file(library.folder / id, meta));
        // Saving an id again replaces its entry, which lets a test change a replay that has
        // already been read.
        std::erase_if(library.own_entries, [&](const kept::KeptSummary& s) { return s.id == id; });
        library.own_entries.push_back(meta.summary);
        // Queries look in the cell, not in `library`, so a change counts only once it is put
        // there. By then the meta file has been written.
        cell->replace(library);
    }
    PvmParts parts() const { return {journal, cell, caches}; }
};

// Every kill takes 100 ticks, or 60 s, and its damage equals its tick, so an average damage tells
// which kills were counted.
Event vorkath_kill(std::int64_t tick, Event more = Event::object()) {
    more["stats"] = {{"damage", tick}};
    return kill("Vorkath", tick - 100, tick, std::move(more));
}

TEST(Compare, ALiveKillThatASavedReplayHoldsCountsOnce) {
    Library lib;
    lib.save("1", at(1000), {vorkath_kill(1000)}, 11);
    lib.save("2", at(2000), {vorkath_kill(2000, {{"killId", "k2"}})}, 12);
    // The first two kills repeat the saved ones, one without a kill id and one with it. Counted
    // once each, the three earlier kills average 2,000; counted twice, they would be five with an
    // average of 1,800.
    for (auto e : {vorkath_kill(1000), vorkath_kill(2000, {{"killId", "k2"}}), vorkath_kill(3000), vorkath_kill(4000)})
        lib.journal->append_event(e, state::now_ms());
    auto reply = answer_fight_query(lib.parts(), FightQuery{at(4000)});
    ASSERT_TRUE(reply) << reply.error().sentence;
    ASSERT_TRUE(reply->compare);
    EXPECT_EQ(reply->compare->earlier, 3u);
    EXPECT_EQ(reply->compare->average.figures[2], 2000.0);
    EXPECT_EQ(reply->compare->pb_kept_id, "1");  // all three took 60 s: the earliest wins
    EXPECT_FALSE(reply->boss);
}

TEST(Compare, ASavedReplayIsReadOnceWhileItsMetaStaysTheSame) {
    Library lib;
    lib.save("1", at(1000), {vorkath_kill(1000)});
    lib.journal->append_event(vorkath_kill(3000), state::now_ms());
    EXPECT_TRUE(answer_fight_query(lib.parts(), FightQuery{at(3000)})->compare);
    EXPECT_TRUE(answer_fight_query(lib.parts(), FightQuery{at(3000)})->compare);
    EXPECT_EQ(lib.caches->saved_fights.replays_read(), 1u);
    // Writing the replay again with another event changes its meta, so the next query has to read
    // it once more.
    lib.save("1", at(1000), {vorkath_kill(1000), vorkath_kill(1001)});
    EXPECT_TRUE(answer_fight_query(lib.parts(), FightQuery{at(3000)})->compare);
    EXPECT_EQ(lib.caches->saved_fights.replays_read(), 2u);
}

TEST(FightQuery, Refusals) {
    Library lib;
    lib.save("1", at(1000), {vorkath_kill(1000)});
    lib.save("3", at(1000), {});
    // The library still lists the replay, so asking for it fails at reading its events and not at
    // finding it.
    fs::remove(lib.library.folder / "1" / "meta.json");
    struct Case {
        FightQuery query;
        int status;
        std::string sentence;
    };
    // An empty replay id without a time counts as no query at all. "../x" gets the same answer as
    // any unknown id. The last two find no kill: replay "3" has no events, and the query without a
    // replay looks in the journal, which is empty.
    const Case cases[] = {{{}, 400, "Expected ?ts=<the kill's time> or ?kept=<saved replay>"},
                          {{std::nullopt, {}, ""}, 400, "Expected ?ts=<the kill's time> or ?kept=<saved replay>"},
                          {{1, {}, "9"}, 404, "No such saved replay"},
                          {{1, {}, "../x"}, 404, "No such saved replay"},
                          {{1, {}, "1"}, 404, "This saved replay's events can't be read"},
                          {{1, {}, "3"}, 404, "No Rivira Voveze kill with a known fight start there"},
                          {{1}, 404, "No Rivira Voveze kill with a known fight start there"}};
    for (const auto& c : cases) {
        auto reply = answer_fight_query(lib.parts(), c.query);
        ASSERT_FALSE(reply) << c.sentence;
        EXPECT_EQ(reply.error().status, c.status);
        EXPECT_EQ(reply.error().sentence, c.sentence);
    }
}

TEST(FightQuery, ASavedReplaysKillIsTiedToItOnlyWithin2sOfItsFocus) {
    Library lib;
    // The kill is at 600,000 ms, exactly 2,000 after this replay's focus and 2,001 after the next
    // one's. The second query still gets its report, but without the replay's id and kill count.
    lib.save("5", at(1000) - 2'000, {vorkath_kill(1000)}, 42);
    lib.save("6", at(1000) - 2'001, {vorkath_kill(1000)}, 42);
    auto tied = answer_fight_query(lib.parts(), FightQuery{at(1000), {}, "5"});
    ASSERT_TRUE(tied);
    EXPECT_EQ(tied->report.kept_id, "5");
    EXPECT_EQ(tied->report.kc, 42);
    auto loose = answer_fight_query(lib.parts(), FightQuery{at(1000), {}, "6"});
    ASSERT_TRUE(loose);
    EXPECT_FALSE(loose->report.kept_id);
    EXPECT_FALSE(loose->report.kc);
}

TEST(FightQuery, AskedBossTitlesTheComparison) {
    Library lib;
    lib.journal->append_event(vorkath_kill(1000), state::now_ms());
    // Spaces around the name are dropped before it is compared with the kill's boss, and the title
    // is set only when the two differ. An empty name differs too, and comes back as empty rather
    // than missing.
    auto own = answer_fight_query(lib.parts(), FightQuery{at(1000), {}, {}, "  Vorkath "});
    EXPECT_FALSE(own->boss);
    auto other = answer_fight_query(lib.parts(), FightQuery{at(1000), {}, {}, " Theatre of Blood "});
    EXPECT_EQ(other->boss, "Theatre of Blood");
    auto empty = answer_fight_query(lib.parts(), FightQuery{at(1000), {}, {}, ""});
    EXPECT_EQ(empty->boss, "");
}

TEST(AnalyseClip, OneEntryPerRecordWithEachReplayReadOnce) {
    Library lib;
    lib.save("1", at(1000), {vorkath_kill(1000), vorkath_kill(1500)});
    lib.journal->append_event(vorkath_kill(900), state::now_ms());
    lib.journal->append_event(vorkath_kill(2000), state::now_ms());
    // The records cover, in order, the kill a replay was saved for, another kill in the same
    // replay, an unknown replay, a live kill with an empty replay id, a record without a time, and
    // the earliest kill of all.
    const std::vector<FightQuery> records{{at(1000), {}, "1"}, {at(1500), {}, "1"}, {at(7), {}, "9"},
                                          {at(2000), {}, ""},  {std::nullopt},      {at(900)}};
    // Records that can't be answered keep an empty entry in their place, so results still line up
    // with the records by index.
    auto entries = analyse_clip(lib.parts(), records);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0]->report.kept_id, "1");
    EXPECT_FALSE(entries[1]->report.kept_id);
    EXPECT_FALSE(entries[2]);
    // The two are the live kill at tick 900 and the saved one at 1000. The kill at 1500 is in the
    // replay as well but far from its focus, and isn't counted.
    EXPECT_EQ(entries[3]->compare->earlier, 2u);
    EXPECT_FALSE(entries[4]);
    EXPECT_FALSE(entries[5]->compare);
    EXPECT_EQ(lib.caches->saved_fights.replays_read(), 2u);  // the clip's own, and the comparison's
    EXPECT_TRUE(analyse_clip(lib.parts(), {}).empty());
}

}  // namespace
}  // namespace tickreel::pvm
