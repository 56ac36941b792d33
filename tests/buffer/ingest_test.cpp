/*
 * Follows a playlist on its way into the buffer's index: tag values are parsed first, then whole
 * playlists, and then ingest_playlist is run on a temporary folder. Ingest matches the listed
 * names with files on disk, adds the new ones to `segments` in time order and appends their lines
 * to index.jsonl. The tests set up the files and the playlist before they call it, and often call
 * it twice, since what it already knows decides what it adds. The folder's clock moves only when a
 * test advances it, so `seen` stamps and learnt offsets can be compared exactly.
 */
#include <gtest/gtest.h>

#include "buffer/ingest.h"
#include "buffer/sync_file.h"
#include "buffer_fixture.h"

namespace tickreel::buffer {
namespace {

using test::BufferFolder;
using test::kMay1;
using test::playlist;

TEST(Extinf, ReadsADecimalNumberUpToTheComma) {
    EXPECT_EQ(parse_extinf("2.000000,"), 2.0);
    EXPECT_EQ(parse_extinf("2.002,title"), 2.002);
    EXPECT_EQ(parse_extinf("2"), 2.0);
    EXPECT_EQ(parse_extinf("+1.5,"), 1.5);
    // The number must start at once and run up to the comma, be finite and above 0, and stay
    // within a limit that 3600.5 s exceeds. One plus sign is accepted, two are not.
    for (const char* bad :
         {" 2.0,", "2.0 ,", "abc,", ",", "", "inf,", "nan,", "0,", "-2.0,", "3600.5,", "1e9,", "++2,"}) {
        EXPECT_EQ(parse_extinf(bad), std::nullopt) << bad;
    }
}

TEST(ProgramDateTime, ReadsTheInstantWithItsRequiredOffset) {
    EXPECT_EQ(parse_program_date_time("2024-05-01T10:00:00.000+0200"), kMay1);
    EXPECT_EQ(parse_program_date_time("2024-05-01T10:00:00+02:00"), kMay1);
    // Digits past the third are cut, not rounded: .1239 gives 123 ms, where rounding would give
    // 124.
    EXPECT_EQ(parse_program_date_time("2024-05-01T08:00:00.1239-0000"), kMay1 + 123);
    // A lone digit is tenths, so .5 is 500 ms. The negative offset is subtracted, which moves
    // 07:30 on to 08:00 UTC.
    EXPECT_EQ(parse_program_date_time("2024-05-01T07:30:00.5-0030"), kMay1 + 500);
    EXPECT_EQ(parse_program_date_time("2024-02-29T00:00:00.000+0000"), 1'709'164'800'000);
    // Times before 1970 are valid and come out negative.
    EXPECT_EQ(parse_program_date_time("1969-12-31T23:59:59.000+0000"), -1'000);
    // Even Z is refused as an offset: it has to be written in digits. The date must exist in the
    // calendar, so 29 February fails in 2023 though it passes in 2024 above.
    for (const char* bad :
         {"2024-05-01T10:00:00.000", "2024-05-01T10:00:00.000Z", "2024-05-01 10:00:00.000+0200",
          "2024-13-01T10:00:00.000+0200", "2023-02-29T10:00:00.000+0200", "2024-05-01T24:00:00.000+0200",
          "2024-05-01T10:00:00.+0200", "2024-05-01T10:00:00.000+0200x", "2024-05-01T10:00:00.000+2400", ""}) {
        EXPECT_EQ(parse_program_date_time(bad), std::nullopt) << bad;
    }
}

// The same instant as kMay1, written with a two-hour offset.
constexpr const char* kDateLine = "#EXT-X-PROGRAM-DATE-TIME:2024-05-01T10:00:00.000+0200";

TEST(Playlist, ASegmentNeedsBothTagsInEitherOrder) {
    // Two of the seven names pass. The second has its duration first, Windows line ends and blanks
    // around the name. The third has its date first, with an unrelated tag and an empty line
    // between that don't clear what was read. A name line uses up the tags before it, even when it
    // is dropped, so the last name has none left.
    std::string text = std::string("#EXTM3U\n#EXTINF:2.000000,\nseg_000000.ts\n") +  // no date-time
                       "#EXTINF:2.000000,\r\n" + kDateLine + "\r\n  seg_000001.ts  \r\n" + kDateLine +
                       "\n#EXT-X-MAP:URI=\"init.mp4\"\n\n#EXTINF:2.5,\nseg_000002.ts\n" + "#EXTINF: 2.0,\n" +
                       kDateLine + "\nseg_000003.ts\n" +  // blank in the duration
                       "#EXTINF:2.0,\n#EXT-X-PROGRAM-DATE-TIME:2024-05-01T10:00:00\nseg_000004.ts\n" +  // no offset
                       "#EXTINF:2.0,\n" + kDateLine + "\n../../etc/passwd\n" +  // not a segment name
                       "seg_000006.ts\n";                                       // tags used up
    auto listed = parse_playlist(text);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].file, "seg_000001.ts");
    EXPECT_EQ(listed[0].pdt, kMay1);
    EXPECT_EQ(listed[0].dur, 2.0);
    EXPECT_EQ(listed[1].file, "seg_000002.ts");
    EXPECT_EQ(listed[1].dur, 2.5);
}

// Gives each test an empty buffer folder and an index opened on it before any files exist.
struct IngestTest : ::testing::Test {
    BufferFolder f;
    // Members are initialised in the order they are declared, so this must stay below `f`.
    BufferIndex index = f.open();
    const std::string run = "1714550400000";

    // Replaces the run's playlist with the given numbers and start times. Unless `make_files` is
    // false, it first creates the segment files.
    void list(std::initializer_list<std::pair<int, std::int64_t>> segments, bool make_files = true) {
        for (auto [n, pdt] : segments) {
            (void)pdt;
            // Sizes differ by number, 50 bytes for segment 0 and 51 for segment 1, so a mixed-up
            // size would show.
            if (make_files) f.make_file(run, test::make_segment(run, n, 0).file, 50 + n);
        }
        f.write(run, "live.m3u8", playlist(segments));
    }
    fs::path index_file() const { return f.run_dir(run) / "index.jsonl"; }
};

TEST_F(IngestTest, AddsNewSegmentsAndAppendsTheirLines) {
    list({{0, kMay1}, {1, kMay1 + 2'000}});
    EXPECT_EQ(index.ingest_playlist(run, true), 2u);
    ASSERT_EQ(index.segments.size(), 2u);
    const Segment& first = index.segments[0];
    EXPECT_EQ(first.run, run);
    EXPECT_EQ(first.file, "seg_000000.ts");
    EXPECT_EQ(first.pdt, kMay1);
    EXPECT_EQ(first.dur, 2.0);
    EXPECT_EQ(first.seen, f.clock.wall_ms());
    EXPECT_EQ(first.bytes, 50u);
    EXPECT_EQ(testing::read_text(index_file()), segment_line(index.segments[0]) + segment_line(index.segments[1]));
    // The offset is the time of ingest less the end of the newest segment, which starts at 2,000
    // ms and lasts 2,000 ms.
    EXPECT_EQ(index.learnt_offsets.at(run), f.clock.wall_ms() - (kMay1 + 4'000));
}

TEST_F(IngestTest, ASecondCallWithTheSamePlaylistAddsNothingAndWritesNothing) {
    list({{0, kMay1}, {1, kMay1 + 2'000}});
    ASSERT_EQ(index.ingest_playlist(run, true), 2u);
    // With the file gone, even an append of nothing would bring it back, so its absence proves
    // that no write was tried.
    fs::remove(index_file());
    EXPECT_EQ(index.ingest_playlist(run, true), 0u);
    EXPECT_FALSE(fs::exists(index_file()));
    EXPECT_EQ(index.segments.size(), 2u);
}

TEST_F(IngestTest, ASegmentListedAgainUnderAnotherTimeOrTwiceIsAddedOnce) {
    list({{0, kMay1}, {1, kMay1 + 2'000}});
    ASSERT_EQ(index.ingest_playlist(run, true), 2u);
    // Segments are recognised by file name, not by time: number 1 keeps its first time although it
    // is now listed 500 ms later, and number 2 counts once.
    list({{1, kMay1 + 2'500}, {2, kMay1 + 4'000}, {2, kMay1 + 4'000}});
    EXPECT_EQ(index.ingest_playlist(run, true), 1u);
    ASSERT_EQ(index.segments.size(), 3u);
    EXPECT_EQ(index.segments[1].pdt, kMay1 + 2'000);
}

TEST_F(IngestTest, AFileNotWrittenYetIsTriedAgainLater) {
    list({{0, kMay1}, {1, kMay1 + 2'000}}, false);
    f.make_file(run, "seg_000000.ts");
    EXPECT_EQ(index.ingest_playlist(run, true), 1u);
    f.clock.advance(2'000);
    f.make_file(run, "seg_000001.ts");
    EXPECT_EQ(index.ingest_playlist(run, true), 1u);
    // The stamp is the time of the call that found the file, not of the one that first saw it
    // listed.
    EXPECT_EQ(index.segments[1].seen, f.clock.wall_ms());
}

TEST_F(IngestTest, AFolderOrLinkIsNotASegment) {
    list({{0, kMay1}, {1, kMay1 + 2'000}}, false);
    fs::create_directories(f.run_dir(run) / "seg_000000.ts");
    f.make_file(run, "target");
    // The link leads to an existing regular file, so a check that followed links would accept it.
    fs::create_symlink("target", f.run_dir(run) / "seg_000001.ts");
    EXPECT_EQ(index.ingest_playlist(run, true), 0u);
}

TEST_F(IngestTest, NotLiveAddsNoSeenAndLearnsNothing) {
    list({{0, kMay1}});
    EXPECT_EQ(index.ingest_playlist(run, false), 1u);
    EXPECT_EQ(index.segments[0].seen, std::nullopt);
    EXPECT_TRUE(index.learnt_offsets.empty());
    // The key is left out altogether, not written as null.
    EXPECT_EQ(testing::read_text(index_file()).find("seen"), std::string::npos);
}

// The picture's time waits in `first_pictures` until a segment gives it something to be measured
// against: 650 ms after kMay1.
TEST_F(IngestTest, FirstSegmentSettlesAWaitingFirstPicture) {
    index.note_first_picture(run, kMay1 + 650);
    list({{0, kMay1}});
    EXPECT_EQ(index.ingest_playlist(run, true), 1u);
    EXPECT_FALSE(index.first_pictures.contains(run));
    EXPECT_EQ(index.corrections.at(run), 650);
    EXPECT_EQ(testing::read_text(f.run_dir(run) / "sync.json"), R"({"correctionMs":650})");
    EXPECT_EQ(index.segment_start_ms(index.segments[0]), kMay1 + 650);
}

TEST_F(IngestTest, OlderSegmentsGoToTheirOrderedPlace) {
    list({{5, kMay1 + 10'000}});
    index.ingest_playlist(run, true);
    // Numbers 3 and 4 belong before the known 5, and 6 after it, so appending alone would break
    // the order.
    list({{3, kMay1 + 6'000}, {4, kMay1 + 8'000}, {5, kMay1 + 10'000}, {6, kMay1 + 12'000}});
    EXPECT_EQ(index.ingest_playlist(run, true), 3u);
    std::vector<std::int64_t> pdts;
    for (const Segment& s : index.segments) pdts.push_back(s.pdt - kMay1);
    EXPECT_EQ(pdts, (std::vector<std::int64_t>{6'000, 8'000, 10'000, 12'000}));
}

TEST_F(IngestTest, MissingOrBadPlaylistGivesZero) {
    EXPECT_EQ(index.ingest_playlist(run, true), 0u);
    f.make_file(run, "seg_000000.ts");
    // The byte 0xff can't occur in UTF-8. It spoils the whole playlist, although the segment
    // listed before it is valid and its file exists.
    f.write(run, "live.m3u8", playlist({{0, kMay1}}) + "\xff\n");
    EXPECT_EQ(index.ingest_playlist(run, true), 0u);
    EXPECT_TRUE(index.segments.empty());
}

TEST_F(IngestTest, ARunNameThatIsNotDigitsIsRefused) {
    // The files are really put in the parent folder, so the 0 below comes from the name check and
    // not from a missing playlist.
    f.make_file("..", "seg_000000.ts");
    f.write("..", "live.m3u8", playlist({{0, kMay1}}));
    EXPECT_EQ(index.ingest_playlist("..", true), 0u);
    EXPECT_EQ(index.ingest_playlist("abc", true), 0u);
}

TEST_F(IngestTest, SegmentsListedButNeverIndexedComeBackOnLoad) {
    list({{0, kMay1}, {1, kMay1 + 2'000}});
    // Only segment 0 has a line. Opening finds segment 1 through the playlist and adds it without
    // a `seen` stamp, as nobody watched it arrive.
    f.append_line(run, segment_json(test::make_segment(run, 0, kMay1)));
    auto reopened = f.open();
    ASSERT_EQ(reopened.segments.size(), 2u);
    EXPECT_EQ(reopened.segments[1].file, "seg_000001.ts");
    EXPECT_EQ(reopened.segments[1].seen, std::nullopt);
    // The size of exactly two lines shows that the recovered segment was written to the file too,
    // and only once.
    EXPECT_EQ(testing::read_text(index_file()).size(),
              segment_line(test::make_segment(run, 0, kMay1)).size() + segment_line(reopened.segments[1]).size());
}

}  // namespace
}  // namespace tickreel::buffer
