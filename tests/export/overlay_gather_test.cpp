// What an export's overlay gathers from the events and drawings around its footage.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "drawings/drawings_file.h"
#include "export/overlay_gather.h"
#include "kept/kept_meta.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::overlay {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using drawings::Drawing;
using drawings::Drawings;
using drawings::write_drawings_file;
using testing::TempDir;
using testing::TestLog;

// 11:59:00.000 on the wall clock, the footage's first picture.
constexpr std::int64_t kNoonMinute = 1'700'000'340'000;
// The default export starts 30 s after kNoonMinute, so an event at kNoon lies at 30 s in export
// time. Other times follow the same way: kNoon - 1000 is 29 s.
constexpr std::int64_t kNoon = kNoonMinute + 60'000;

// Each test puts events or drawing files in place and then gathers them through the sources. The
// drawings store is built from the footage path, and sources holds the journal and that store, so
// the members must stay in this order.
class OverlayGather : public ::testing::Test {
protected:
    TempDir footage;
    std::shared_ptr<storage::EventJournal> journal = std::make_shared<storage::EventJournal>();
    std::shared_ptr<Drawings> drawings = std::make_shared<Drawings>(footage.path());
    // The library starts empty, so the footage counts as the live buffer and not as a saved replay
    // unless a test puts a library in.
    OverlaySources sources{journal, std::make_shared<kept::LibraryCell>(), drawings};

    // Two 60 s segments from 11:59:00, the export from 30 s to 90 s (11:59:30 to 12:00:30).
    OverlayRequest request(OverlaySwitches switches = {.ticks = true, .bars = true, .timer = true, .title = true}) {
        return {.segments = {{footage / "1_seg_1.ts", 0, kNoonMinute, 60}, {footage / "1_seg_2.ts", 60, kNoon, 60}},
                .start = 30,
                .duration = 60,
                .switches = switches,
                .label = "  my label "};
    }
    // An event is placed against the footage by its own ts field, which the tests set, and not by
    // the moment it is added.
    void event(Json e) { journal->append_event(std::move(e), state::now_ms()); }
};

TEST_F(OverlayGather, ABossKillTakesItsKillAndFightStart) {
    // In export time the kill is at 29 s and its fight began at -60 s. The kill count below has no
    // fight start of its own, so it can get one only by taking this kill.
    event({{"type", "npc_kill"}, {"ts", kNoon - 1000}, {"name", "Vorkath"}, {"fightStartTs", kNoon - 90'000}});
    event({{"type", "boss_kc"}, {"ts", kNoon}, {"boss", "Vorkath"}, {"kc", 1234}});
    // The four ticks fall at -3, -1, 0.6 and 65 s of a 60 s export. The last one before the start
    // is kept, so that there is a value to show from the first picture; the one at -3 and the one
    // past the end are dropped.
    event({{"type", "tick"}, {"ts", kNoonMinute + 27'000}, {"tick", 10}, {"hp", 90}, {"maxHp", 99}});
    event({{"type", "tick"}, {"ts", kNoonMinute + 29'000}, {"tick", 11}, {"hp", 91}, {"maxHp", 99}});
    event({{"type", "tick"},
           {"ts", kNoonMinute + 30'600},
           {"tick", 12},
           {"hp", 92},
           {"maxHp", 99},
           {"prayer", 40},
           {"maxPrayer", 70}});
    event({{"type", "tick"}, {"ts", kNoonMinute + 95'000}, {"tick", 13}});
    const auto data = gather_overlay(sources, request());
    // The bytes C2 B7 are the middle dot in UTF-8, written out so that the test doesn't depend on
    // the source file's encoding.
    EXPECT_EQ(data.title, "Vorkath \xC2\xB7 KC 1,234");
    ASSERT_TRUE(data.clock);
    EXPECT_DOUBLE_EQ(data.clock->zero_at, -60.0) << "the fight began at 11:58:30";
    EXPECT_DOUBLE_EQ(data.clock->stop_at, 29.0);
    // The final time is the whole fight, 29 - (-60) = 89 s, although the export shows only its
    // last 29 s.
    EXPECT_DOUBLE_EQ(data.clock->final_secs, 89.0);
    ASSERT_EQ(data.samples.size(), 2u) << "one sample before the export, then those inside it";
    EXPECT_DOUBLE_EQ(data.samples[0].time, -1.0);
    EXPECT_EQ(data.samples[0].tick, 11);
    EXPECT_EQ(data.samples[1].hp, 92);
    EXPECT_EQ(data.samples[1].max_prayer, 70);
}

TEST_F(OverlayGather, TheTitleComesFromTheBestCandidateOrTheLabel) {
    EXPECT_EQ(gather_overlay(sources, request()).title, "my label");
    auto blank = request();
    // A label of spaces trims to nothing and must give no title at all, not an empty one.
    blank.label = "   ";
    EXPECT_FALSE(gather_overlay(sources, blank).title);
    // A boss kill whose kill has another name but lies 5 s before still takes it; a personal best says so.
    event({{"type", "npc_kill"}, {"ts", kNoon - 5000}, {"name", "Something"}, {"fightStartTs", kNoon - 20'000}});
    event({{"type", "boss_kc"}, {"ts", kNoon}, {"boss", "The Leviathan"}, {"kc", 7}, {"pb", true}});
    const auto data = gather_overlay(sources, request());
    EXPECT_EQ(data.title, "The Leviathan \xC2\xB7 KC 7 \xC2\xB7 new PB");
    ASSERT_TRUE(data.clock);
    // The kill count is at 30 s but the kill it took is at 25 s, and the clock stops at the kill.
    EXPECT_DOUBLE_EQ(data.clock->stop_at, 25.0) << "it ends at the kill it took";
}

TEST_F(OverlayGather, AKillSevenSecondsBeforeUnderAnotherNameIsNotTaken) {
    // This fight runs from 10 s to 23 s of the export, so it overlaps it by 13 s. With another
    // name and 7 s between them, the kill count doesn't take it, and the two compete for the
    // title.
    event({{"type", "npc_kill"}, {"ts", kNoon - 7000}, {"name", "Something"}, {"fightStartTs", kNoon - 20'000}});
    event({{"type", "boss_kc"}, {"ts", kNoon}, {"boss", "Zulrah"}, {"kc", 3}});
    const auto data = gather_overlay(sources, request());
    EXPECT_EQ(data.title, "Something") << "the kill stays a candidate of its own, and overlaps the export more";
    ASSERT_TRUE(data.clock);
    EXPECT_DOUBLE_EQ(data.clock->zero_at, 10.0);
}

TEST_F(OverlayGather, OnEqualOverlapsAKillCountWinsOverAPlainKill) {
    // This fight covers 20 s to 30 s of the export and the cow's covers 35 s to 45 s, so both
    // overlap it by 10 s. The kill count must win the tie even though the plain kill ends later.
    event({{"type", "boss_kc"}, {"ts", kNoon}, {"boss", "Zulrah"}, {"kc", 3}, {"fightStartTs", kNoon - 10'000}});
    event({{"type", "npc_kill"}, {"ts", kNoon + 15'000}, {"name", "Cow"}, {"fightStartTs", kNoon + 5'000}});
    EXPECT_EQ(gather_overlay(sources, request()).title, "Zulrah \xC2\xB7 KC 3");
}

TEST_F(OverlayGather, BetweenTwoPlainKillsTheLaterEndWins) {
    // Neither kill has a fight start, so the two differ only in when they end: at 20 s and at 25 s
    // of the export.
    event({{"type", "npc_kill"}, {"ts", kNoon - 10'000}, {"name", "Goblin"}});
    event({{"type", "npc_kill"}, {"ts", kNoon - 5'000}, {"name", "Cow"}});
    EXPECT_EQ(gather_overlay(sources, request()).title, "Cow");
}

TEST_F(OverlayGather, ASavedReplaysEventsComeFromItsMetaFile) {
    event({{"type", "npc_kill"}, {"ts", kNoon}, {"name", "From the journal"}});
    // Both kills have the same time, so the title alone tells which source was read. A meta.json
    // beside the segments is used in place of the journal.
    Json meta = {{"events", Json::array({{{"type", "npc_kill"}, {"ts", kNoon}, {"name", "From meta"}}})}};
    testing::write_text(footage / "meta.json", meta.dump());
    EXPECT_EQ(gather_overlay(sources, request()).title, "From meta");
}

TEST_F(OverlayGather, TheBuffersDrawingsMoveIntoExportTime) {
    // The store was built before this file existed, so the drawings must be read after that.
    // "early" ends 29 s before the export starts and is dropped. "a" begins 40 s into the footage,
    // which is 10,000 ms in export time.
    ASSERT_TRUE(write_drawings_file(
        footage / "drawings.json",
        std::vector<Drawing>{
            {.id = "early", .ts = kNoonMinute, .dur = 1000, .tool = "pen", .color = "red", .points = {{0.5, 0.5}}},
            {.id = "a", .ts = kNoonMinute + 40'000, .dur = 4000, .tool = "pen", .color = "red", .points = {{0.5, 0.5}}},
            {.id = "gap",
             .ts = kNoonMinute + 61'000,
             .dur = 1000,
             .tool = "pen",
             .color = "red",
             .points = {{0.5, 0.5}}}}));
    const auto mark = TestLog::instance().mark();
    auto data = gather_overlay(sources, request({.drawings = true}));
    ASSERT_EQ(data.drawings.size(), 2u);
    EXPECT_EQ(data.drawings[0].id, "a");
    EXPECT_EQ(data.drawings[0].ts, 10'000);
    EXPECT_EQ(data.drawings[0].dur, 4000);
    // The drawing begins 1 s into the second segment, at 61 s of the footage, and 61 - 30 gives 31
    // s.
    EXPECT_EQ(data.drawings[1].ts, 31'000);
    EXPECT_NE(TestLog::instance().since(mark).find("Drawing 2 of the pencil's drawings into the export"),
              std::string::npos);
}

TEST_F(OverlayGather, ASavedReplayShowsItsFirst300Drawings) {
    TempDir recordings;
    const fs::path kept_folder = recordings / "kept";
    const fs::path entry = kept_folder / "1700000000000";
    fs::create_directories(entry);
    kept::Meta meta;
    meta.summary.id = "1700000000000";
    // One segment of 120 s covers the same stretch as the request's two, so the drawings' times
    // can be mapped throughout the export.
    meta.segments = {{.run = "r", .file = "1700000000000_seg_1.ts", .pdt = kNoonMinute, .dur = 120}};
    ASSERT_TRUE(kept::write_meta_file(entry, meta));
    std::vector<Drawing> many;
    // The drawings start 1 ms apart, from 10,000 to 10,349 ms in export time. They are all inside
    // the export, so nothing but the limit of 300 can leave any out.
    for (int i = 0; i < 350; ++i) {
        many.push_back({.id = fmt::format("d{}", i),
                        .ts = kNoonMinute + 40'000 + i,
                        .dur = 1000,
                        .tool = "pen",
                        .color = "red",
                        .points = {{0.5, 0.5}}});
    }
    ASSERT_TRUE(write_drawings_file(entry / "drawings.json", many));
    auto library = std::make_shared<kept::LibraryCell>();
    // The library is read from disk here, so the metadata file has to be written first.
    library->replace(kept::load_library(kept_folder));
    sources.library = library;
    auto req = request({.drawings = true});
    // Only the folder changes, which ties the request to the saved replay; the file names still
    // differ from the one in its metadata.
    for (auto& s : req.segments) s.path = entry / s.path.filename();
    const auto mark = TestLog::instance().mark();
    EXPECT_EQ(gather_overlay(sources, req).drawings.size(), 300u);
    EXPECT_NE(TestLog::instance().since(mark).find("The export shows the first 300 drawings; 50 more are left out"),
              std::string::npos);
}

TEST_F(OverlayGather, TheScriptFileIsWrittenIntoTheTemporaryFolder) {
    TempDir tmp;
    std::vector<fs::path> temp_files;
    auto written = write_overlay_file(sources, request(), 1280, 720, tmp.path(), 7, temp_files);
    ASSERT_TRUE(written);
    // The result has two layers: the outer one says whether writing succeeded, the inner one
    // whether there was anything to write. Both are checked before the path is read.
    ASSERT_TRUE(*written);
    EXPECT_EQ(**written, tmp / "export-7.ass");
    EXPECT_EQ(temp_files, std::vector<fs::path>{tmp / "export-7.ass"});
    // The closing brace ends the line's style tags, so finding it right before the text shows that
    // the trimmed label was written as the title.
    EXPECT_NE(testing::read_text(**written).find("}my label"), std::string::npos);
    std::vector<fs::path> none;
    // The drawings are switched on but there are none. That is a success without a file, and no
    // path may be added to the list of temporary files.
    auto nothing = write_overlay_file(sources, request({.drawings = true}), 1280, 720, tmp.path(), 8, none);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_TRUE(none.empty());
}

TEST(OverlayNameKey, DropsTheArticleCaseAndPunctuation) {
    EXPECT_EQ(name_key("The Leviathan"), name_key("leviathan"));
    EXPECT_EQ(name_key("K'ril Tsutsaroth"), "kriltsutsaroth");
    // The article goes even when no name follows it, so a key can be empty.
    EXPECT_EQ(name_key("THE "), "");
}

}  // namespace
}  // namespace tickreel::overlay
