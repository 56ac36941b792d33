/*
 * Lays out run folders by hand, opens an index over them and checks which segments it holds, in
 * what order and with what start. A start is the segment's pdt plus a shift for its run: the
 * stored correction if there is one, else the learnt offset less 50 ms, else nothing, held between
 * -10 and +2 seconds. Other tests cover lines and files that are refused, what a second load
 * reads, and the version number that moves whenever the segments or their starts change.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "buffer/sync_file.h"
#include "buffer_fixture.h"

namespace tickreel::buffer {
namespace {

using test::BufferFolder;
using test::kMay1;
using test::make_segment;
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();

// Gives run/file in the index's own order, so one comparison checks both which segments are
// present and how they are sorted.
std::vector<std::string> files_of(const BufferIndex& index) {
    std::vector<std::string> out;
    for (const Segment& s : index.segments) out.push_back(s.run + "/" + s.file);
    return out;
}

TEST(BufferIndex, EmptyIndexAnswers) {
    BufferFolder f;
    auto index = f.open();
    EXPECT_EQ(index.oldest_start_ms(), std::nullopt);
    EXPECT_EQ(index.newest_end_ms(), std::nullopt);
    EXPECT_EQ(index.total_secs(), 0.0);
    // The sum of no durations is negative zero. It equals 0.0 in the check above, so the sign bit
    // has to be asked for separately.
    EXPECT_TRUE(std::signbit(index.total_secs()));
    EXPECT_EQ(index.total_bytes(), 0u);
    EXPECT_TRUE(index.segments_between(kI64Min, kI64Max).empty());
    EXPECT_EQ(index.listing_failed_ms, std::nullopt);
}

TEST(BufferIndex, LoadsRunsSortedByPdtAndSums) {
    BufferFolder f;
    // The later run is written first, so the order expected below cannot come from the order of
    // writing.
    f.add_segment(make_segment("200", 0, kMay1 + 10'000));
    f.add_segment(make_segment("100", 0, kMay1));
    f.add_segment(make_segment("100", 1, kMay1 + 2'000, 2.5));
    auto index = f.open();
    EXPECT_EQ(files_of(index),
              (std::vector<std::string>{"100/seg_000000.ts", "100/seg_000001.ts", "200/seg_000000.ts"}));
    EXPECT_DOUBLE_EQ(index.total_secs(), 6.5);
    EXPECT_EQ(index.total_bytes(), 300u);
    EXPECT_EQ(index.oldest_start_ms(), kMay1);
    // The last segment starts at 10 s and lasts 2 s.
    EXPECT_EQ(index.newest_end_ms(), kMay1 + 12'000);
}

TEST(BufferIndex, StoredCorrectionIsClampedWhenUsedButKeptInFull) {
    // 5000 is past the upper bound and acts as 2000, -20000 is past the lower one and acts as
    // -10000, and -300 lies between them and acts as it is. The map and the file go on holding the
    // stored number.
    for (auto [stored, shift] : {std::pair<std::int64_t, std::int64_t>{5000, 2000}, {-20000, -10000}, {-300, -300}}) {
        BufferFolder f;
        f.add_segment(make_segment("100", 0, kMay1));
        f.write("100", "sync.json", sync_json(stored));
        auto index = f.open();
        EXPECT_EQ(index.segment_start_ms(index.segments.front()), kMay1 + shift);
        EXPECT_EQ(index.corrections.at("100"), stored);
        EXPECT_EQ(read_sync_file(f.run_dir("100")), stored);
    }
}

TEST(BufferIndex, LearntOffsetStandsInLess50) {
    BufferFolder f;
    Segment a = make_segment("100", 0, kMay1);
    // An offset is the time from a segment's end to the moment it was seen. A run keeps its
    // smallest one, so 600 wins over 800 and the start moves by 600 - 50 = 550 ms.
    a.seen = kMay1 + 2'800;  // 800 ms after its end
    Segment b = make_segment("100", 1, kMay1 + 2'000);
    b.seen = kMay1 + 4'600;  // 600 ms after its end
    f.add_segment(a);
    f.add_segment(b);
    f.add_segment(make_segment("200", 0, kMay1 + 10'000));
    auto index = f.open();
    EXPECT_EQ(index.learnt_offsets.at("100"), 600);
    EXPECT_EQ(index.segment_start_ms(index.segments[0]), kMay1 + 550);
    EXPECT_EQ(index.segment_start_ms(index.segments[2]), kMay1 + 10'000);  // neither: raw pdt
}

TEST(BufferIndex, LearntOffsetIsClampedToo) {
    BufferFolder f;
    Segment a = make_segment("100", 0, kMay1);
    // Seen 58 s after its end, which would shift the start by 57950 ms; the upper bound holds it
    // at 2000.
    a.seen = kMay1 + 60'000;
    f.add_segment(a);
    auto index = f.open();
    EXPECT_EQ(index.segment_start_ms(index.segments[0]), kMay1 + 2'000);
}

TEST(SyncFile, OnlyAnIntegerCorrectionCounts) {
    EXPECT_EQ(parse_sync_json(R"({"correctionMs":-1234})"), -1234);
    EXPECT_EQ(parse_sync_json(R"({"other":1,"correctionMs":9223372036854775807})"), kI64Max);
    EXPECT_EQ(parse_sync_json(R"({"correctionMs":-9223372036854775808})"), kI64Min);
    // The number must be written as an integer and fit 64 bits: 5.0 is refused although its value
    // is whole, and 9223372036854775808 is one past the top. Text after the closing brace spoils
    // the whole file.
    for (const char* bad :
         {R"({"correctionMs":5.0})", R"({"correctionMs":"5"})", R"({"correctionMs":9223372036854775808})", R"([5])",
          R"({})", "5", "", R"({"correctionMs":5} x)", R"({"correctionMs":null})"}) {
        EXPECT_EQ(parse_sync_json(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(sync_json(-20000), R"({"correctionMs":-20000})");
}

TEST(BufferIndex, BadSyncFileFallsBackToLearntOrNothing) {
    BufferFolder f;
    f.add_segment(make_segment("100", 0, kMay1));
    // 5.0 is no integer, so no correction is read. The segment has no `seen` either, so nothing
    // can be learnt and the raw pdt stands.
    f.write("100", "sync.json", R"({"correctionMs":5.0})");
    auto index = f.open();
    EXPECT_FALSE(index.corrections.contains("100"));
    EXPECT_EQ(index.segment_start_ms(index.segments[0]), kMay1);
}

TEST(BufferIndex, FirstPictureBeforeTheFirstSegmentWaitsForIt) {
    BufferFolder f;
    auto index = f.open();
    // With no segment of the run to measure against, the time is held in memory and nothing is
    // written to disk.
    index.note_first_picture("100", kMay1 + 700);
    EXPECT_EQ(index.first_pictures.at("100"), kMay1 + 700);
    EXPECT_FALSE(fs::exists(f.run_dir("100") / "sync.json"));
}

TEST(BufferIndex, FirstPictureAfterTheFirstSegmentStoresTheCorrection) {
    BufferFolder f;
    f.add_segment(make_segment("100", 0, kMay1));
    auto index = f.open();
    // The correction is the picture's time less the first segment's pdt, here 700 ms, and it goes
    // to both the map and the file.
    index.note_first_picture("100", kMay1 + 700);
    EXPECT_EQ(index.corrections.at("100"), 700);
    EXPECT_EQ(read_sync_file(f.run_dir("100")), 700);
    index.note_first_picture("100", kMay1 + 900);  // a correction exists: nothing changes
    EXPECT_EQ(index.corrections.at("100"), 700);
    EXPECT_FALSE(index.first_pictures.contains("100"));
}

TEST(BufferIndex, KeepLearntCorrectionsWritesTheEstimate) {
    BufferFolder f;
    Segment a = make_segment("100", 0, kMay1);
    // Seen 400 ms after its end, so the estimate written below is 400 - 50 = 350.
    a.seen = kMay1 + 2'400;
    f.add_segment(a);
    f.add_segment(make_segment("200", 0, kMay1 + 9'000));
    f.write("200", "sync.json", sync_json(42));
    auto index = f.open();
    // Run 200 already has a stored correction, which an estimate must not replace, and nothing is
    // known of run 300, so it gets none.
    index.keep_learnt_corrections({"100", "200", "300"});
    EXPECT_EQ(read_sync_file(f.run_dir("100")), 350);
    EXPECT_EQ(index.corrections.at("100"), 350);
    EXPECT_EQ(read_sync_file(f.run_dir("200")), 42);
    EXPECT_FALSE(index.corrections.contains("300"));
}

TEST(BufferIndex, FirstLineOfAKeyWins) {
    BufferFolder f;
    f.add_segment(make_segment("100", 0, kMay1));
    // Same run and file with another pdt: the time is not part of the key, so this is a repeat and
    // not a second segment.
    f.append_line("100", segment_json(make_segment("100", 0, kMay1 + 5)));
    auto index = f.open();
    ASSERT_EQ(index.segments.size(), 1u);
    EXPECT_EQ(index.segments[0].pdt, kMay1);
}

TEST(BufferIndex, EachSegmentIsIndexedOnceHoweverItsLinesCome) {
    // `folder` is the run folder whose index holds the line, and `run` is the run the line itself
    // names; they may differ.
    struct Line {
        std::string folder, run;
        int n;
    };
    struct Case {
        const char* what;
        std::vector<Line> lines;
        std::vector<std::string> indexed;
    };
    // Past 999999 the names grow a digit, and as text seg_1000000.ts sorts before seg_999999.ts,
    // so neither order nor repeats may be judged by comparing names.
    const std::vector<Case> cases{
        {"numbered past 999999",
         {{"100", "100", 999'999}, {"100", "100", 1'000'000}, {"100", "100", 999'999}},
         {"100/seg_999999.ts", "100/seg_1000000.ts"}},
        {"out of order and again",
         {{"100", "100", 2}, {"100", "100", 0}, {"100", "100", 1}, {"100", "100", 0}, {"100", "100", 2}},
         {"100/seg_000002.ts", "100/seg_000000.ts", "100/seg_000001.ts"}},
        {"named first in another run's folder",
         {{"100", "200", 5}, {"200", "200", 5}, {"200", "200", 6}},
         {"200/seg_000005.ts", "200/seg_000006.ts"}},
        {"named again in a later run's folder",
         {{"100", "100", 0}, {"100", "100", 1}, {"200", "100", 1}, {"200", "200", 0}},
         {"100/seg_000000.ts", "100/seg_000001.ts", "200/seg_000000.ts"}},
    };
    for (const Case& c : cases) {
        BufferFolder f;
        std::int64_t pdt = kMay1;
        for (const Line& line : c.lines) {
            // Every line gets a later pdt than the one before, so the expected lists follow the
            // first line of each segment, and a repeat that won would carry a later time.
            const Segment s = make_segment(line.run, line.n, pdt += 2'000);
            f.make_file(s.run, s.file);
            f.append_line(line.folder, segment_json(s));
        }
        EXPECT_EQ(files_of(f.open()), c.indexed) << c.what;
    }
}

// Runs are read by several threads at once, yet taken in run order: each run's folder also names the
// previous run's segment with another time, and the earlier run's own line must win every time.
TEST(BufferIndex, AcrossManyRunsReadAtOnceTheEarlierRunsLineWins) {
    constexpr int kRuns = 13;
    BufferFolder f;
    for (int r = 0; r < kRuns; ++r) {
        const std::string run = std::to_string(100 + r);
        f.add_segment(make_segment(run, 0, kMay1 + r * 10'000));
        // The rival line puts the previous run's segment 5 s too late: for r = 1 it says 5 s where
        // run 100's own line says 0.
        if (r > 0) f.append_line(run, segment_json(make_segment(std::to_string(99 + r), 0, kMay1 + r * 10'000 - 5'000)));
    }
    // Which thread finishes first can differ from one opening to the next, so a single pass would
    // show little.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto index = f.open();
        ASSERT_EQ(index.segments.size(), std::size_t{kRuns});
        for (int r = 0; r < kRuns; ++r) ASSERT_EQ(index.segments[r].pdt, kMay1 + r * 10'000) << r;
    }
}

TEST(BufferIndex, ZeroOrMissingBytesTakeTheFileSize) {
    BufferFolder f;
    f.make_file("100", "seg_000000.ts", 321);
    f.make_file("100", "seg_000001.ts", 654);
    // This line states 0 bytes and the next one none at all; both take the size on disk. The
    // unknown field `extra` does no harm.
    f.append_line("100", R"({"run":"100","file":"seg_000000.ts","pdt":1,"dur":2.0,"bytes":0})");
    f.append_line("100", R"({"run":"100","file":"seg_000001.ts","pdt":2,"dur":2.0,"extra":[1]})");
    auto index = f.open();
    ASSERT_EQ(index.segments.size(), 2u);
    EXPECT_EQ(index.segments[0].bytes, 321u);
    EXPECT_EQ(index.segments[1].bytes, 654u);
}

TEST(BufferIndex, BadLinesAreSkippedAndTheRestCount) {
    BufferFolder f;
    // Files exist for numbers 0 to 3, so the lines for 0 and 1 are refused for their own faults, a
    // fractional pdt and a repeated field, and not for a missing file.
    for (int n = 0; n < 4; ++n) f.make_file("100", test::make_segment("100", n, 0).file);
    f.append_line("100", R"({"run":"100","file":"seg_000000.ts","pdt":1.5,"dur":2.0})");
    f.append_line("100", R"({"run":"100","file":"seg_000001.ts","pdt":1,"dur":2.0,"dur":2.0})");
    f.append_line("100", "not json");
    f.append_line("100", "");
    f.append_line("100", R"({"run":"100","file":"seg_000002.ts","pdt":3,"dur":2.0})");
    f.append_line("100", R"({"run":"100","file":"seg_000009.ts","pdt":4,"dur":2.0})");  // file gone
    auto index = f.open();
    EXPECT_EQ(files_of(index), (std::vector<std::string>{"100/seg_000002.ts"}));
}

TEST(BufferIndex, ALineWhoseFileIsAFolderOrALinkIsSkipped) {
    BufferFolder f;
    f.make_file("100", "seg_000000.ts");
    fs::create_directories(f.dir / "100" / "seg_000001.ts");
    // The link leads to a good segment file in the same folder, yet its line is skipped: the entry
    // itself must be a plain file.
    fs::create_symlink("seg_000000.ts", f.dir / "100" / "seg_000002.ts");
    for (int n = 0; n < 3; ++n) f.append_line("100", segment_json(make_segment("100", n, kMay1 + n)));
    auto index = f.open();
    EXPECT_EQ(files_of(index), (std::vector<std::string>{"100/seg_000000.ts"}));
}

TEST(BufferIndex, NamesAndDurationsFromDiskAreCheckedBeforeUse) {
    BufferFolder f;
    f.make_file("100", "seg_000001.ts");
    f.make_file("100", "notes.ts");
    // This file really exists outside the run folder, so the first two lines below are refused for
    // their names and not because nothing is there.
    testing::write_text(f.dir / "secret.ts", "x");
    const char* lines[] = {
        R"({"run":"..","file":"secret.ts","pdt":1,"dur":2.0})",
        R"({"run":"100","file":"../secret.ts","pdt":1,"dur":2.0})",
        R"({"run":"100","file":"notes.ts","pdt":1,"dur":2.0})",
        R"({"run":"100/../100","file":"seg_000001.ts","pdt":1,"dur":2.0})",
        R"({"run":"100","file":"seg_000001.ts","pdt":1,"dur":0})",
        R"({"run":"100","file":"seg_000001.ts","pdt":1,"dur":-2.0})",
        R"({"run":"100","file":"seg_000001.ts","pdt":1,"dur":3600.5})",
        R"({"run":"100","file":"seg_000001.ts","pdt":1,"dur":1e400})",
    };
    for (const char* line : lines) f.append_line("100", line);
    auto index = f.open();
    EXPECT_TRUE(index.segments.empty());
}

TEST(BufferIndex, ExtremeTimesSaturate) {
    BufferFolder f;
    // Ten below the top of the range, so adding the 2 s shift and the 2 s duration would overflow.
    // In the same way, `seen` at the bottom less an end near the top would pass the lower end.
    // Both results are held at the limit.
    Segment s = make_segment("100", 0, kI64Max - 10);
    s.seen = kI64Min;
    f.add_segment(s);
    f.write("100", "sync.json", sync_json(kI64Max));
    auto index = f.open();
    EXPECT_EQ(index.newest_end_ms(), kI64Max);
    EXPECT_EQ(index.learnt_offsets.at("100"), kI64Min);
}

TEST(BufferIndex, SegmentsBetweenIsStrictAndFillsAddresses) {
    BufferFolder f;
    for (int n = 0; n < 3; ++n) f.add_segment(make_segment("100", n, kMay1 + n * 2'000));
    auto index = f.open();
    // The segments cover 0 to 2, 2 to 4 and 4 to 6 s. Those that merely touch the span's edge are
    // left out; widening it by 1 ms on either side takes in both neighbours.
    auto mid = index.segments_between(kMay1 + 2'000, kMay1 + 4'000);
    ASSERT_EQ(mid.size(), 1u);
    EXPECT_EQ(mid[0].file, "seg_000001.ts");
    EXPECT_EQ(mid[0].url(), "/media/seg/100/seg_000001.ts");
    EXPECT_EQ(mid[0].thumb(), "/media/thumb/100/seg_000001.ts");
    EXPECT_EQ(mid[0].path(), f.dir / "100" / "seg_000001.ts");
    EXPECT_EQ(index.segments_between(kMay1 + 1'999, kMay1 + 4'001).size(), 3u);
}

TEST(BufferIndex, SnapshotSegmentsCarryTheCorrectedStart) {
    BufferFolder f;
    f.add_segment(make_segment("100", 0, kMay1));
    f.write("100", "sync.json", sync_json(-400));
    auto index = f.open();
    // Segments handed out carry the shifted start, while the index's own list keeps the raw pdt;
    // shifting one of the copies again would count the correction twice.
    EXPECT_EQ(index.snapshot_segments().at(0).pdt, kMay1 - 400);
    EXPECT_EQ(index.segments_between(kI64Min, kI64Max).at(0).pdt, kMay1 - 400);
    EXPECT_EQ(index.segments.at(0).pdt, kMay1);
}

TEST(BufferIndex, EmptyAndOddFoldersAreNoError) {
    BufferFolder f;
    // An empty run, a folder that is no run and a loose file are passed over. They do not count as
    // a failed listing.
    fs::create_directories(f.dir / "100");
    fs::create_directories(f.dir / "not-a-run");
    testing::write_text(f.dir / "stray.txt", "x");
    auto index = f.open();
    EXPECT_TRUE(index.segments.empty());
    EXPECT_EQ(index.listing_failed_ms, std::nullopt);
}

TEST(BufferIndex, ListingFailureIsRememberedUntilAListingWorks) {
    BufferFolder f;
    // With the folder itself gone the listing fails, which is told apart from a folder that is
    // merely empty.
    fs::remove(f.dir);
    auto index = f.open();
    EXPECT_EQ(index.listing_failed_ms, f.clock.wall_ms());
    f.clock.advance(5'000);
    index.load();
    // The second failure comes 5 s later but keeps the time of the first, so the value tells since
    // when listing has failed.
    EXPECT_EQ(index.listing_failed_ms, f.clock.wall_ms() - 5'000);
    // Creates the folder again on the way, so the next listing works and clears the time.
    f.add_segment(make_segment("100", 0, kMay1));
    index.load();
    EXPECT_EQ(index.listing_failed_ms, std::nullopt);
    EXPECT_EQ(index.segments.size(), 1u);
}

TEST(BufferIndex, LoadAgainReadsOnlyNewRuns) {
    BufferFolder f;
    f.add_segment(make_segment("100", 0, kMay1));
    auto index = f.open();
    // Set before the run's folder appears on disk, so the load below already knows to leave it
    // out.
    index.set_current_run("300");
    f.add_segment(make_segment("100", 1, kMay1 + 2'000));   // run in memory: not re-read
    f.add_segment(make_segment("300", 0, kMay1 + 20'000));  // current run: not read
    f.add_segment(make_segment("200", 0, kMay1 + 10'000));  // new run: read
    index.load();
    EXPECT_EQ(files_of(index), (std::vector<std::string>{"100/seg_000000.ts", "200/seg_000000.ts"}));
}

TEST(BufferIndex, ALineNamingAnotherRunIsIndexedUnderThatRun) {
    BufferFolder f;
    f.make_file("200", "seg_000005.ts");
    f.make_file("100", "seg_000000.ts");
    // Written in run 100's index but naming run 200, and the file is looked for under run 200. Run
    // 100's own file has no line, and a file without a line is not indexed.
    f.append_line("100", segment_json(make_segment("200", 5, kMay1)));
    auto index = f.open();
    EXPECT_EQ(files_of(index), (std::vector<std::string>{"200/seg_000005.ts"}));
}

TEST(BufferIndex, ALineNotValidUtf8SpoilsTheFile) {
    BufferFolder f;
    f.add_segment(make_segment("100", 0, kMay1));
    // These two bytes cannot occur in UTF-8. A bad line of valid text is skipped alone, but this
    // one costs the whole index file, the good line before it included.
    f.append_line("100", "\xff\xfe");
    auto index = f.open();
    EXPECT_TRUE(index.segments.empty());
}

TEST(BufferIndex, InsertOrderedKeepsArrivalOrderForEqualPdt) {
    // Put together without open(), so the segments come from the inserts alone.
    BufferIndex index{.clock = SystemClock::instance()};
    index.insert_ordered(make_segment("1", 0, 10));
    index.insert_ordered(make_segment("1", 1, 30));
    // Equal to the first one's pdt of 10, so it goes behind it; the next, at 5, goes to the front
    // although it comes last.
    index.insert_ordered(make_segment("2", 0, 10));
    index.insert_ordered(make_segment("2", 1, 5));
    EXPECT_EQ(files_of(index),
              (std::vector<std::string>{"2/seg_000001.ts", "1/seg_000000.ts", "2/seg_000000.ts", "1/seg_000001.ts"}));
}

// A segment the recorder saw arrive at `seen`.
Segment arrived(Segment s, std::int64_t seen) {
    s.seen = seen;
    return s;
}

TEST(BufferIndex, EveryChangeToTheSegmentsOrTheirStartsTakesANewVersion) {
    // Each change meets the same index: run 100 with two segments and a learnt offset of 500 ms.
    // The smaller offset, 100 ms, replaces it, and forgetting the run takes its shift away, so in
    // both cases starts move although the list of segments stays the same.
    const std::vector<std::pair<const char*, std::function<void(BufferIndex&)>>> changes{
        {"a segment inserted", [](BufferIndex& i) { i.insert_ordered(make_segment("100", 5, kMay1 + 10'000)); }},
        {"the segments replaced", [](BufferIndex& i) { i.replace_segments({i.segments.back()}); }},
        {"a correction stored", [](BufferIndex& i) { i.save_run_correction("100", 700); }},
        {"a first picture after the first segment", [](BufferIndex& i) { i.note_first_picture("100", kMay1 + 9); }},
        {"a run's corrections forgotten", [](BufferIndex& i) { i.forget_run_corrections("100"); }},
        {"a smaller learnt offset",
         [](BufferIndex& i) { i.note_run_offset(arrived(make_segment("100", 0, kMay1), kMay1 + 2'100)); }},
        {"a new run loaded",
         [](BufferIndex& i) {
             // The new run is made in a buffer folder of its own and copied over, since the change
             // is handed the index and not the fixture it was opened from.
             BufferFolder other;
             other.add_segment(make_segment("300", 0, kMay1));
             fs::copy(other.dir / "300", i.dir / "300");
             i.load();
         }},
    };
    for (const auto& [name, change] : changes) {
        BufferFolder f;
        f.add_segment(arrived(make_segment("100", 0, kMay1), kMay1 + 2'500));
        f.add_segment(make_segment("100", 1, kMay1 + 2'000));
        auto index = f.open();
        const std::uint64_t before = index.version;
        change(index);
        // Asks only for a different number, not for a step of one.
        EXPECT_NE(index.version, before) << name;
    }
}

TEST(BufferIndex, ReadingHoldingOrALargerLearntOffsetKeepsTheVersion) {
    BufferFolder f;
    f.add_segment(arrived(make_segment("100", 0, kMay1), kMay1 + 2'500));
    auto index = f.open();
    const std::uint64_t before = index.version;
    (void)index.segments_between(kI64Min, kI64Max);
    index.hold_until = 5;
    // Seen 900 ms after its end, which does not beat the learnt 500, so no start moves.
    index.note_run_offset(arrived(make_segment("100", 0, kMay1), kMay1 + 2'900));
    index.load();  // nothing new on disk
    EXPECT_EQ(index.version, before);
    EXPECT_NE(f.open().version, before) << "two indexes never share a version";
}

}  // namespace
}  // namespace tickreel::buffer
