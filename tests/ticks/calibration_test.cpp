/*
 * Checks how a run's calibration is recorded, read back and stored. The RunCal tests work on
 * pieces, each a start time with a region or with none for a stop, and on the stretches already
 * tried. The others cover the limits on a region, the tickbutton file and where it lives, and the
 * cache that holds run records beside measuring results.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/fsutil.h"
#include "json/reader.h"
#include "support/test_support.h"
#include "ticks/cache.h"
#include "ticks/calibration.h"

namespace tickreel::ticks {
namespace {

// The order is x, y, width, height. The four differ, so a mix-up shows in a comparison.
const Region A{10, 20, 30, 40};
const Region B{2, 4, 6, 8};
const Region C{100, 100, 12, 12};
const Region D{200, 200, 14, 14};

// Sets the pieces only; a test that needs `region` as well sets it itself.
RunCal with_pieces(std::vector<Piece> pieces) {
    RunCal record;
    record.pieces = std::move(pieces);
    return record;
}

RunCal with_tried(int count, std::int64_t last_end) {
    RunCal record;
    // Stretches of one second laid end to end, newest first: a count of 2 and an end of 10000 give
    // 9000 to 10000, then 8000 to 9000.
    for (int i = 0; i < count; ++i) record.add_tried(last_end - 1000 * (i + 1), last_end - 1000 * i);
    return record;
}

TEST(RunCal, TheRegionAtATimeIsThatOfThePieceInEffect) {
    const auto record = with_pieces({{1000, A}, {5000, std::nullopt}});
    // Before the first piece its region already applies. A piece then holds until the next one
    // starts, so 4999 still gives A and 5000 gives none.
    EXPECT_EQ(record.region_at(999), A);
    EXPECT_EQ(record.region_at(4999), A);
    EXPECT_EQ(record.region_at(5000), std::nullopt);
    EXPECT_EQ(record.region_at(90000), std::nullopt);
    EXPECT_EQ(RunCal{}.region_at(0), std::nullopt);
    // Nothing is in effect at 2000, but B starts at 5000, inside the stretch, and is taken.
    EXPECT_EQ(with_pieces({{1000, std::nullopt}, {5000, B}}).calibration_region(2000, 6000), B);
}

TEST(RunCal, MaySearchOutsideTriedStretchesAndNotTooSoonAfterFive) {
    struct Case {
        RunCal record;
        std::int64_t middle;
        bool expected;
    };
    // Four tries bring no wait; after five, the middle must lie 60000 past the last end, so 69999
    // is refused and 70000 passes. Both ends of a tried stretch count as tried: 9000 and 10000 are
    // refused, 8999 is not.
    const std::vector<Case> cases{
        {with_tried(4, 10'000), 10'001, true}, {with_tried(5, 10'000), 69'999, false},
        {with_tried(5, 10'000), 70'000, true}, {with_tried(1, 10'000), 10'000, false},
        {with_tried(1, 10'000), 9'000, false}, {with_tried(1, 10'000), 8'999, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.record.may_search(c.middle), c.expected) << c.middle;
}

TEST(RunCal, StopWithinFindsTheFirstStopInTheStretch) {
    EXPECT_EQ(with_pieces({{1000, A}, {5000, std::nullopt}}).stop_within(2000, 9000), 5000);
    // The stop at 1000 is already in effect, so the answer is the start of the stretch, not the
    // time of the stop.
    EXPECT_EQ(with_pieces({{1000, std::nullopt}}).stop_within(2000, 9000), 2000);
    EXPECT_EQ(with_pieces({{1000, A}, {9500, std::nullopt}}).stop_within(2000, 9000), std::nullopt);
    EXPECT_EQ(RunCal{}.stop_within(2000, 9000), std::nullopt);
}

TEST(RunCal, ReplaceSpanPutsTheNewRegionInPlaceOfTheStretchsPieces) {
    auto record = with_pieces({{1000, A}, {4000, std::nullopt}, {6000, C}, {7000, D}});
    // The pieces at 4000 and 6000 go, the one right on the end included, and B starts at 3000. D
    // at 7000 lies past the stretch and stays.
    replace_span(record, 3000, 6000, B);
    EXPECT_EQ(record.pieces, (std::vector<Piece>{{1000, A}, {3000, B}, {7000, D}}));
    EXPECT_EQ(record.region, B);
}

TEST(RunCal, AddStopOnlyWhereTheCounterWasBeingSeen) {
    auto record = with_pieces({{1000, A}, {5000, std::nullopt}});
    // From 5000 on there is no region in effect, so neither 5000 nor 6000 adds a piece. At 3000 A
    // is in effect, so a stop goes in, and the later one is kept.
    record.add_stop(5000);
    record.add_stop(6000);
    EXPECT_EQ(record.pieces.size(), 2u);
    record.add_stop(3000);
    EXPECT_EQ(record.pieces, (std::vector<Piece>{{1000, A}, {3000, std::nullopt}, {5000, std::nullopt}}));
}

TEST(RunCal, ValueFormRoundTripsAndRefusesBrokenValues) {
    // A time may be negative, and has to survive the round trip.
    RunCal record = with_pieces({{-5, A}, {9000, std::nullopt}});
    record.region = A;
    record.add_tried(1, 2);
    EXPECT_EQ(RunCal::from_value(record.to_value())->to_value(), record.to_value());
    // The array form holds region, pieces and tried in that order, and a null region is accepted.
    EXPECT_EQ(RunCal::from_value(nlohmann::json::array({nullptr, nlohmann::json::array(), nlohmann::json::array()}))
                  ->pieces.size(),
              0u);
    // Both forms need `tried`. Times must be whole and fit a signed 64-bit number, which
    // 18446744073709551615 doesn't; pieces and tried stretches must be pairs.
    const std::vector<const char*> refused{
        R"({"region":null,"pieces":[]})",
        R"([null,[]])",
        R"({"region":{"x":1,"y":2,"w":3},"pieces":[],"tried":[]})",
        R"({"pieces":[[1.5,null]],"tried":[]})",
        R"({"pieces":[[1,null,3]],"tried":[]})",
        R"({"pieces":[],"tried":[[1]]})",
        R"({"pieces":[[18446744073709551615,null]],"tried":[]})",
        R"({"region":{"x":-1,"y":2,"w":3,"h":4},"pieces":[],"tried":[]})",
        R"({"region":[1,2,5000,4],"pieces":[],"tried":[]})",
        R"({"region":[1,2,3,4],"pieces":[],"tried":[[1,-1.5]]})",
    };
    for (const char* text : refused) {
        auto value = json::parse(text);
        // The text has to be valid JSON, so that the refusal comes from from_value and not from
        // the parser.
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(RunCal::from_value(*value), std::nullopt) << text;
    }
}

TEST(Region, RefusesSidesAndCornersTooLargeForAPicture) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // Sides go up to 4096 and corners up to 16384, both inclusive. 1e2 and 1.0 are refused
    // although their values are whole, and an unknown key such as "z" is ignored.
    const std::vector<Case> cases{
        {"[0,0,4096,4096]", true},
        {"[16384,16384,2,2]", true},
        {"[0,0,4097,2]", false},
        {"[0,0,2,4097]", false},
        {"[16385,0,2,2]", false},
        {"[0,16385,2,2]", false},
        {"[0,0,18446744073709551615,18446744073709551615]", false},
        {"[1e2,0,2,2]", false},
        {"[1.0,0,2,2]", false},
        {"[0,0,2]", false},
        {R"({"x":1,"y":2,"w":3,"h":4,"z":5})", true},
    };
    for (const auto& c : cases) {
        auto value = json::parse(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(Region::from_value(*value).has_value(), c.accepted) << c.text;
    }
}

TEST(Tickbutton, ReadsACompactRegionAndRefusesTheRest) {
    testing::TempDir dir;
    const auto path = dir.path() / "tickbutton.json";
    write_tickbutton(path, Region{6, 8, 40, 16});
    EXPECT_EQ(*fsutil::read_file(path), R"({"x":6,"y":8,"w":40,"h":16})");
    EXPECT_EQ(read_tickbutton(path), (Region{6, 8, 40, 16}));
    struct Case {
        const char* text;
        std::optional<Region> expected;
    };
    // Reading takes more than writing produces: the array form and a trailing newline pass. A zero
    // side, text after the value or a repeated key gives no region.
    const std::vector<Case> cases{
        {"[1,2,3,4]", Region{1, 2, 3, 4}},
        {"{\"x\":1,\"y\":2,\"w\":3,\"h\":4}\n", Region{1, 2, 3, 4}},
        {"{\"x\":1,\"y\":2,\"w\":0,\"h\":4}", std::nullopt},
        {"{\"x\":1,\"y\":2,\"w\":3,\"h\":0}", std::nullopt},
        {"[1,2,3,4] x", std::nullopt},
        {"{\"x\":1,\"x\":1,\"y\":2,\"w\":3,\"h\":4}", std::nullopt},
        {"{\"x\":1,\"y\":2,\"w\":3,\"h\":99999999999}", std::nullopt},
    };
    for (const auto& c : cases) {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before it is read.
        std::ofstream(path, std::ios::trunc) << c.text;
        EXPECT_EQ(read_tickbutton(path), c.expected) << c.text;
    }
    EXPECT_EQ(read_tickbutton(dir.path() / "missing.json"), std::nullopt);
}

TEST(Tickbutton, LivesInTheRunFolderOrBesideASavedReplaysCopy) {
    testing::TempDir dir;
    const auto buffer = dir.path() / "buffer";
    const auto kept = dir.path() / "kept";
    std::filesystem::create_directories(buffer / "111");
    std::filesystem::create_directories(kept / "42");
    TickSegment in_buffer{"111", "seg:111/seg_1.ts", buffer / "111" / "seg_1.ts"};
    EXPECT_EQ(tickbutton_path(buffer, kept, in_buffer), buffer / "111" / "tickbutton.json");
    // In a saved replay's folder the run's name goes in front, so files of several runs can lie
    // side by side.
    TickSegment saved{"222", "seg:222/seg_1.ts", kept / "42" / "222_seg_1.ts"};
    EXPECT_EQ(tickbutton_path(buffer, kept, saved), kept / "42" / "222_tickbutton.json");
    TickSegment elsewhere{"333", "seg:333/a.ts", dir.path() / "other" / "a.ts"};
    EXPECT_EQ(tickbutton_path(buffer, kept, elsewhere), std::nullopt);
}

TEST(TickCache, UnreadableRecordsCountAsAbsentAndAreReplacedOnUpdate) {
    TickCache cache;
    // Without `tried` the record can't be read, so the update below starts from an empty one.
    cache.put_result("run:1", json::parse(R"({"region":{"x":1,"y":2,"w":3,"h":4},"pieces":[]})").value());
    EXPECT_EQ(cache.cached_run_cal("run:1"), std::nullopt);
    cache.update_run_cal("run:1", [](RunCal& record) { replace_span(record, 5, 5, A); });
    EXPECT_EQ(cache.cached_run_cal("run:1")->region, A);
    EXPECT_EQ(cache.calibrated_runs(), 1u);
    // Has a region but no "run:" key, so it isn't counted; run:2 isn't either, having only a tried
    // stretch.
    cache.put_result("seg:1/a.ts@1,2,3,4", json::parse(R"({"edges":[],"first":false,"region":{}})").value());
    cache.update_run_cal("run:2", [](RunCal& record) { record.add_tried(1, 2); });
    EXPECT_EQ(cache.calibrated_runs(), 1u);
}

TEST(TickCache, DropsTheMeasuringResultsWhenFourThousandEntriesAreHeld) {
    TickCache cache;
    cache.update_run_cal("run:1", [](RunCal& record) { record.add_tried(1, 2); });
    // 3998 results and the one run record make 3999.
    for (int i = 1; i < 3999; ++i) cache.put_result("seg:1/" + std::to_string(i), nlohmann::json::object());
    ASSERT_EQ(cache.size(), 3999u);
    cache.put_result("seg:1/new", nlohmann::json::object());
    EXPECT_EQ(cache.size(), 4000u);
    // With 4000 held, one more key first drops the "seg:" results; the run record stays and the
    // new result joins it, which leaves 2.
    cache.put_result("seg:1/newer", nlohmann::json::object());
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.get("run:1"));
    EXPECT_TRUE(cache.get("seg:1/newer"));
}

}  // namespace
}  // namespace tickreel::ticks
