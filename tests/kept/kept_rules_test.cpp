// The auto-save rules: which game events note a highlight clip or a saved replay, how moments merge,
// and the encounter marks, each on events recorded through the game events' door with a clock the test moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "kept/kept.h"
#include "kept/kept_highlights.h"
#include "support/test_support.h"

namespace tickreel::kept {
namespace {

namespace fs = std::filesystem;
using clips::HighlightKind;
using nlohmann::json;

// The journal texts below spell out times derived from this value, such as 1714566836000 for 60 s
// earlier, so changing it means changing them.
constexpr std::int64_t kNow = 1'714'566'896'000;

// Events go in through `door`, which hands them to the auto-save listener; the results are then
// read from the clips and saves that the fixture shares with that listener through `parts`. No
// clip or replay is cut here: the tests look at what is waiting to be made.
class AutoKeepRules : public ::testing::Test {
protected:
    void SetUp() override {
        testing::process_log();
        state =
            std::make_shared<state::AppState>(dir.path(), state::Config::defaults(), dir / "recordings", dir / "clips");
        parts.state = state;
        // The same object as in the records, so the tests read the marks that the recorded
        // instance events leave.
        parts.encounters = records.encounters;
        parts.clips = std::make_shared<clips::PendingClips>(dir.path());
        parts.pending = std::make_shared<PendingSaves>(dir.path());
        parts.library = library;
        parts.clock = &clock;
        // Comes after the parts are filled, because the listener is made from them.
        door.emplace(records, std::vector{auto_keep_listener(parts)}, clock);
        // Drops and collection log entries are switched on here, while pets and PBs make clips
        // without it. The drop threshold stays at its default, which the cases below show to be
        // 1,000,000.
        state::change_settings(*state, [](state::Config& c) {
            c.highlight_drops = true;
            c.highlight_collection_log = true;
        });
    }

    void settings(const std::function<void(state::Config&)>& change) { state::change_settings(*state, change); }
    void rules(json event) { door->record_event(std::move(event)); }
    // A copy, so a list a test holds doesn't change when it sends another event.
    std::vector<clips::PendingClip> clips() const { return parts.clips->copy(); }
    std::vector<KeepJob> saves() const { return parts.pending->copy(); }
    std::string journal(std::string_view name) const { return testing::read_text(dir / std::string(name)); }

    testing::TempDir dir;
    ManualClock clock{kNow, 1'000'000};
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<LibraryCell> library = std::make_shared<LibraryCell>();
    storage::EventRecords records{std::make_shared<storage::EventJournal>(), std::make_shared<storage::HeardFrom>(),
                                  std::make_shared<storage::Encounters>()};
    RuleParts parts{.clock = clock};
    // Optional because it can't be built before SetUp has filled `parts`. Being the last member it
    // is destroyed first, before the clock and records it was built with.
    std::optional<storage::GameEvents> door;
};

// A drop counts from the threshold upwards, and an event more than 600,000 ms old makes no clip. A
// PB with a duration starts its clip 5 s before the fight: 185.2 s gives kNow - 185,200 - 5,000.
// At 10,801 s, just over 3 h, the duration is ignored and the usual 20 s apply. A PB sent as a
// highlight category makes none; its clip comes from boss_kc.
TEST_F(AutoKeepRules, EventsMakeTheHighlightClipsOfTheirRules) {
    struct Case {
        const char* what;
        json event;
        std::string title;  // empty: no clip
        // The usual clip runs from 20 s before the moment to 5 s after it; a row gives its own
        // start where a fight's length moves it.
        std::int64_t start = kNow - 20'000;
        std::int64_t end = kNow + 5'000;
    } cases[] = {
        {"a drop equal to the threshold", {{"type", "loot"}, {"value", 1'000'000}, {"item", " Zenyte "}}, "Zenyte 1M"},
        {"a drop below it", {{"type", "drop"}, {"value", 999'999}}, ""},
        {"a drop without ts is timed now", {{"type", "drop"}, {"value", 2'000'000}, {"top", "Tbow"}}, "Tbow 2M"},
        {"a drop 10 min 1 ms old", {{"type", "drop"}, {"value", 5'000'000}, {"ts", kNow - 600'001}}, ""},
        {"a negative value", {{"type", "drop"}, {"value", -5}}, ""},
        {"a PB category", {{"type", "highlight"}, {"category", "PB"}, {"title", "x"}}, ""},
        {"a pet titled as its category", {{"type", "highlight"}, {"category", "Pet"}, {"title", "Pet"}}, "Pet"},
        {"a pet", {{"type", "highlight"}, {"category", " Pet "}, {"title", "Olmlet"}}, "Pet Olmlet"},
        {"a collection log entry",
         {{"type", "highlight"}, {"category", "Collection log"}, {"title", "Whip"}},
         "Collection log Whip"},
        {"a valuable drop title",
         {{"type", "highlight"}, {"category", "Valuable drop"}, {"title", "Dragon claws (1,500,000,000 coins)"}},
         "Dragon claws 1.5B"},
        {"a valuable drop without a value",
         {{"type", "highlight"}, {"category", "Valuable drop"}, {"title", "Claws"}},
         ""},
        {"a PB with its fight time",
         {{"type", "boss_kc"}, {"pb", true}, {"boss", "Zulrah"}, {"duration", 185.2}, {"ts", kNow}},
         "Zulrah PB 3m05.2s",
         kNow - 185'200 - 5'000},
        {"a PB over 3 h counts as untimed",
         {{"type", "boss_kc"}, {"pb", true}, {"boss", "Zulrah"}, {"duration", 10'801}, {"ts", kNow}},
         "Zulrah PB"},
        {"a kill that isn't a PB", {{"type", "boss_kc"}, {"pb", false}, {"boss", "Zulrah"}}, ""},
    };
    for (const auto& c : cases) {
        // The moments lie at the same time, so without emptying the list each would merge into the
        // clip of the row before.
        parts.clips->change([](clips::ClipLists& lists) {
            lists.pending.clear();
            return false;
        });
        rules(c.event);
        const auto made = clips();
        if (c.title.empty()) {
            EXPECT_TRUE(made.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(made.size(), 1u) << c.what;
        EXPECT_EQ(made[0].title, c.title) << c.what;
        EXPECT_EQ(made[0].start_ms, c.start) << c.what;
        EXPECT_EQ(made[0].end_ms, c.end) << c.what;
        // Holds for the rows without "ts" as well, since those are timed by the test's clock.
        EXPECT_EQ(made[0].focus_ms, kNow) << c.what;
    }
    // An event is journaled whether or not it makes a clip, so the journal grows by one for each
    // row, including the drop that was too old.
    EXPECT_EQ(records.journal->size(), std::size(cases));
}

// The lowered threshold is itself enough. With neither "item" nor "top" the name becomes "Drop",
// unlike drop_title, which says "Valuable drop" for an empty name.
TEST_F(AutoKeepRules, AnUnnamedDropIsTitledByItsShortValue) {
    settings([](state::Config& c) { c.highlight_drop_value = 250'000; });
    rules({{"type", "drop"}, {"value", 250'000}});
    ASSERT_EQ(clips().size(), 1u);
    EXPECT_EQ(clips()[0].title, "Drop 250K");
    EXPECT_EQ(clips()[0].highlight, HighlightKind::drop);
}

// The drop at -15 s covers -35 s to -10 s and the pet at 0 covers -20 s to +5 s. They overlap, so
// one clip spans both, -35 s to +5 s, which is the 40 s of the log line. The pet came second but
// outranks the drop, so it gives the title and the focus.
TEST_F(AutoKeepRules, MomentsCloseTogetherShareOneClipLedByTheHigherKind) {
    rules({{"type", "drop"}, {"value", 3'000'000}, {"item", "Claws"}, {"ts", kNow - 15'000}});
    rules({{"type", "highlight"}, {"category", "Pet"}, {"title", "Olmlet"}, {"ts", kNow}});
    auto made = clips();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].highlight, HighlightKind::pet);
    EXPECT_EQ(made[0].also, std::vector{HighlightKind::drop});
    // The "+ Drop" is added by clip_title when asked; the stored title, as the journal shows,
    // stays "Pet Olmlet".
    EXPECT_EQ(clips::clip_title(made[0]), "Pet Olmlet + Drop");
    EXPECT_EQ(made[0].start_ms, kNow - 35'000);
    EXPECT_EQ(made[0].end_ms, kNow + 5'000);
    EXPECT_EQ(
        testing::log_lines_containing("Highlight clip \"Pet Olmlet + Drop\" takes in another moment (40 s now)").size(),
        1u);
    EXPECT_EQ(journal("pending-clips.json"),
              R"([{"highlight":"pet","also":["drop"],"title":"Pet Olmlet","startMs":1714566861000,)"
              R"("endMs":1714566901000,"focusMs":1714566896000,"secs":0}])");

    // A taken clip is no longer changed. The next drop would cover -25 s to 0, which lies inside
    // the clip's footage, so it is neither merged nor given a clip of its own, and a log line says
    // why.
    parts.clips->change([](clips::ClipLists& lists) {
        lists.pending[0].taken = true;
        return false;
    });
    rules({{"type", "drop"}, {"value", 4'000'000}, {"item", "Elder maul"}, {"ts", kNow - 5'000}});
    EXPECT_EQ(clips().size(), 1u);
    EXPECT_EQ(testing::log_lines_containing("\"Elder maul 4M\" is in a highlight clip already").size(), 1u);
}

TEST_F(AutoKeepRules, AMomentInASavedHighlightClipIsNotClippedAgain) {
    parts.clips->change([&](clips::ClipLists& lists) {
        // The pet's clip would run from -20 s to +5 s, well inside this saved range. The entry is
        // stamped with the steady clock, from which its ten minutes are counted.
        lists.saved.push_back({kNow - 30'000, kNow + 10'000, clock.steady_ms()});
        return false;
    });
    rules({{"type", "highlight"}, {"category", "Pet"}, {"title", "Vorki"}});
    EXPECT_TRUE(clips().empty());
    // The second event keeps kNow as its time, so it still falls in the saved range and just the
    // entry's age can let it through. It is then exactly 600,000 ms old, the oldest an event may
    // be; one more millisecond and it would be refused for that instead.
    clock.advance(600'000);
    rules({{"type", "highlight"}, {"category", "Pet"}, {"title", "Vorki"}, {"ts", kNow}});
    EXPECT_EQ(clips().size(), 1u) << "a saved clip blocks repeats for 10 minutes only";
}

// One event feeds two separate lists. Switching highlight_pbs off stops the clip and leaves the
// saved replay, which has settings of its own.
TEST_F(AutoKeepRules, APersonalBestMakesAClipAndASave) {
    rules({{"type", "boss_kc"}, {"pb", true}, {"boss", "Vorkath"}, {"kc", 50}, {"ts", kNow}});
    ASSERT_EQ(clips().size(), 1u);
    EXPECT_EQ(clips()[0].highlight, HighlightKind::pb);
    ASSERT_EQ(saves().size(), 1u);
    EXPECT_EQ(saves()[0].kind, KeptKind::boss);
    EXPECT_EQ(saves()[0].title, "Vorkath");

    settings([](state::Config& c) { c.highlight_pbs = false; });
    // Another boss and 100 s later, so this can't be merged into the Vorkath save.
    rules({{"type", "boss_kc"}, {"pb", true}, {"boss", "Zulrah"}, {"ts", kNow + 100'000}});
    EXPECT_EQ(clips().size(), 1u);
    EXPECT_EQ(saves().size(), 2u);
}

// The two settings govern kills and deaths, and a bookmark is saved regardless of them. Its
// footage runs from 60 s before the mark to 10 s after, the 70 s of the log line.
TEST_F(AutoKeepRules, ABookmarkIsSavedWithBothSettingsOffAndWrittenToItsJournal) {
    settings([](state::Config& c) {
        c.auto_keep_bosses = false;
        c.auto_keep_deaths = false;
    });
    rules({{"type", "bookmark"}, {"ts", kNow}, {"source", "app"}});
    rules({{"type", "player_death"}, {"ts", kNow + 1'000}});
    rules({{"type", "boss_kc"}, {"boss", "Zulrah"}, {"ts", kNow + 2'000}});
    ASSERT_EQ(saves().size(), 1u);
    EXPECT_EQ(saves()[0].kind, KeptKind::bookmark);
    EXPECT_EQ(journal("pending-keeps.json"),
              R"([{"kind":"bookmark","title":"Marked moment","detail":"","icon":null,"startMs":1714566836000,)"
              R"("endMs":1714566906000,"focusMs":1714566896000,"report":null}])");
    EXPECT_EQ(testing::log_lines_containing("Will save Bookmark \"Marked moment\" (70 s of footage)").size(), 1u);
    // The last time heard is kept under source and type joined by a colon.
    EXPECT_EQ(records.heard_from->heard_at("app:bookmark"), kNow);
}

// The reports come 3 s apart from different sources, one with a kc and the other with a duration.
// The boss and the closeness in time make them one kill, so the second joins the waiting save.
TEST_F(AutoKeepRules, TwoReportsOfOneKillLeaveOneSave) {
    rules({{"type", "boss_kc"}, {"boss", "Vorkath"}, {"kc", 50}, {"ts", kNow}, {"source", "dink"}});
    rules(
        {{"type", "boss_kc"}, {"boss", "Vorkath"}, {"duration", 70.0}, {"ts", kNow + 3'000}, {"source", "screenshot"}});
    ASSERT_EQ(saves().size(), 1u);
}

// The chest is taken as part of the kill at 4 minutes and as something new at 6. Its name differs
// from the boss's, so it is the time that decides.
TEST_F(AutoKeepRules, AChestSoonAfterAKillIsDroppedAndALaterOneSaved) {
    rules({{"type", "boss_kc"}, {"boss", "Vorkath"}, {"ts", kNow}});
    rules({{"type", "chest"}, {"name", "Reward chest"}, {"ts", kNow + 240'000}});
    EXPECT_EQ(saves().size(), 1u);
    rules({{"type", "chest"}, {"name", "Reward chest"}, {"ts", kNow + 360'000}});
    EXPECT_EQ(saves().size(), 2u);
}

// The instance event comes first so that both deaths fall in a known encounter. The later death
// brings the killer the first one lacked, but the save stays centred on the first, 50 s earlier.
TEST_F(AutoKeepRules, ALaterDeathInARaidFillsTheFirstDeathsDetail) {
    rules({{"type", "instance"}, {"inInstance", true}, {"encounter", "Theatre of Blood"}, {"ts", kNow - 100'000}});
    rules({{"type", "player_death"}, {"raid", "tob"}, {"ts", kNow - 50'000}});
    rules({{"type", "player_death"}, {"raid", "tob"}, {"killer", "Verzik"}, {"ts", kNow}});
    ASSERT_EQ(saves().size(), 1u);
    EXPECT_EQ(saves()[0].detail, "Killed by Verzik");
    EXPECT_EQ(saves()[0].focus_ms, kNow - 50'000);
}

// The rows build on one another, and each gives the marks as they stand after its event. Leaving
// without having entered does nothing, nor does a repeated enter or leave, or an "inInstance" that
// isn't a boolean. A new entry clears `left`. Going back in 60 s or 120 s after leaving continues
// the encounter, whose start stays at the first entry, kNow.
TEST_F(AutoKeepRules, InstanceEventsKeepTheEncounterMarks) {
    struct Step {
        json event;
        std::optional<std::int64_t> entered;
        std::optional<std::int64_t> left;
        // Unset during the first visit; the first return sets it.
        std::optional<std::int64_t> chain_start;
        std::string line;  // empty: none
    } steps[] = {
        {{{"inInstance", false}, {"ts", kNow}}, {}, {}, {}, ""},
        {{{"inInstance", true}, {"encounter", "Theatre of Blood"}, {"regionId", 12613}, {"ts", kNow}},
         kNow,
         {},
         {},
         "Entered Theatre of Blood (region 12613)"},
        {{{"inInstance", true}, {"ts", kNow + 1}}, kNow, {}, {}, ""},
        {{{"inInstance", false}, {"reason", "window closed"}, {"ts", kNow + 60'000}},
         kNow,
         kNow + 60'000,
         {},
         "Left an instance (window closed)"},
        {{{"inInstance", false}, {"ts", kNow + 61'000}}, kNow, kNow + 60'000, {}, ""},
        {{{"inInstance", true}, {"ts", kNow + 120'000}},
         kNow + 120'000,
         {},
         kNow,
         "Entered an instance (unknown region)"},
        {{{"inInstance", "yes"}, {"ts", kNow + 130'000}}, kNow + 120'000, {}, kNow, ""},
        {{{"inInstance", false}, {"ts", kNow + 180'000}},
         kNow + 120'000,
         kNow + 180'000,
         kNow,
         "Left an instance (unknown region)"},
        {{{"inInstance", true}, {"ts", kNow + 300'000}},
         kNow + 300'000,
         {},
         kNow,
         "Entered an instance (unknown region)"},
    };
    for (const auto& step : steps) {
        json event = step.event;
        event["type"] = "instance";
        // The same line can come from an earlier row, as "Entered an instance (unknown region)"
        // does, so the count before the event is compared with the count after. For a row without
        // a line the result isn't used.
        const auto before = testing::log_lines_containing(step.line.empty() ? "\x01" : step.line).size();
        rules(event);
        const auto marks = parts.encounters->marks();
        EXPECT_EQ(marks.entered, step.entered) << event.dump();
        EXPECT_EQ(marks.left, step.left) << event.dump();
        // Turns the encounter into its start or nothing, so that one comparison covers both cases.
        EXPECT_EQ(marks.encounter ? std::optional(marks.encounter->start) : std::nullopt, step.chain_start)
            << event.dump();
        if (!step.line.empty()) {
            EXPECT_EQ(testing::log_lines_containing(step.line).size(), before + 1) << step.line;
        }
    }
}

// The unit is chosen before rounding, which is why 999,999 becomes 1000K and not 1M. M and B show
// one decimal unless it is zero, K shows none, and a value of 0 is treated like no value.
TEST(HighlightTitles, ShortValuesAndFightTimes) {
    struct Drop {
        std::string name;
        std::optional<std::uint64_t> value;
        std::string title;
    } drops[] = {
        {"", 12'000'000, "Valuable drop 12M"},
        {"", 0, "Valuable drop"},
        {"", std::nullopt, "Valuable drop"},
        {"X", 999, "X 999"},
        {"X", 250'400, "X 250K"},
        {"X", 999'999, "X 1000K"},
        {"X", 1'500'000, "X 1.5M"},
        {"X", 2'000'000, "X 2M"},
        {"X", 1'500'000'000, "X 1.5B"},
    };
    for (const auto& d : drops) EXPECT_EQ(drop_title(d.name, d.value), d.title) << d.title;
    // Tenths are shown for short fights and cut off, not rounded, for long ones: 725.9 s is 12 min
    // 5.9 s and reads 12m05s. Seconds after minutes have two digits, as do minutes after hours.
    struct Time {
        double secs;
        std::string text;
    } times[] = {{42.3, "42.3s"}, {185.2, "3m05.2s"}, {725.9, "12m05s"}, {3723.5, "1h02m03s"}};
    for (const auto& t : times) EXPECT_EQ(fight_time_text(t.secs), t.text) << t.secs;
    EXPECT_EQ(highlight_title("Pet", "Olmlet"), "Pet Olmlet");
    // Without a title the category stands alone, with no space after it.
    EXPECT_EQ(highlight_title("Pet", ""), "Pet");
}

// Commas and dots inside the brackets are dropped as separators, so "12.500" is 12,500 and "1.5"
// is 15. When no number is left to read, the text stays whole as the name, brackets included.
TEST(HighlightTitles, ItemTextsSplitIntoNameAndValue) {
    using Split = std::pair<std::string, std::optional<std::int64_t>>;
    struct Case {
        std::string text;
        Split split;
    } cases[] = {
        {"Item (1,234,567 coins)", {"Item", 1'234'567}},
        {"Item (12.500)", {"Item", 12'500}},
        {"Item (1.5)", {"Item", 15}},
        {"Item (lots)", {"Item (lots)", std::nullopt}},
        {"Item", {"Item", std::nullopt}},
        {"Item ()", {"Item ()", std::nullopt}},
        {"Item (+-5)", {"Item (+-5)", std::nullopt}},
        {"Item (-5)", {"Item", -5}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_item_value(c.text), c.split) << c.text;
    // No text gives no pair at all, unlike a text without a value, which gives a pair with the
    // second part empty.
    EXPECT_EQ(split_item_value(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tickreel::kept
