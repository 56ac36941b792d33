/*
 * Checks that runs keep the order in which they were recorded even when the system clock is set
 * back. Run names are numbers, and a new one is chosen above those already in the folder, so the
 * names give the order that the times can't. run_shifts then works out how far earlier runs must
 * move back so as not to overlap later ones. The last test follows both through an opened index,
 * where lookups by time use the moved times and the stored stamps stay as they were.
 */
#include "buffer/run_order.h"

#include <gtest/gtest.h>

#include "buffer_fixture.h"

namespace tickreel::buffer {
namespace {

using test::BufferFolder;

TEST(RunOrder, RunsAreRecordedInTheOrderOfTheirNumbers) {
    // As text "999" would sort after "1000", so names are compared as numbers.
    EXPECT_TRUE(recorded_before("999", "1000"));
    EXPECT_TRUE(recorded_before("1714550400000", "1714550400001"));
    EXPECT_FALSE(recorded_before("1714550400001", "1714550400000"));
    // A run doesn't come before itself, which sorting with this comparison relies on.
    EXPECT_FALSE(recorded_before("1000", "1000"));
}

TEST(RunOrder, ANewRunIsNamedByTheClockUnlessARunThereIsNamedLater) {
    struct Case {
        const char* what;
        std::vector<std::string> folders;
        std::int64_t now;
        std::string name;
    };
    // The name is the clock's time, or one more than the highest run when the clock hasn't passed
    // it: with 9000 and 9001 there at time 5000, it is 9002. Folders whose names aren't numbers
    // don't count.
    const std::vector<Case> cases{
        {"an empty buffer", {}, 5'000, "5000"},
        {"older runs", {"1000", "4999"}, 5'000, "5000"},
        {"a run named at the same millisecond", {"5000"}, 5'000, "5001"},
        {"the clock set back behind a run", {"1000", "9000"}, 5'000, "9001"},
        {"a run past the next one's name too", {"9000", "9001"}, 5'000, "9002"},
        {"a folder that isn't a run", {"backup-99999"}, 5'000, "5000"},
    };
    for (const auto& c : cases) {
        BufferFolder f;
        for (const auto& folder : c.folders) fs::create_directories(f.dir / folder);
        EXPECT_EQ(next_run_name(f.dir, c.now), c.name) << c.what;
    }
}

TEST(RunOrder, ARunThatEndsAfterALaterRecordedOneBeginsMovesBackToEndWhereItBegins) {
    constexpr std::int64_t H = 3'600'000;
    struct Case {
        const char* what;
        // The start and end of each run, by name.
        RunSpans spans;
        std::unordered_map<std::string, std::int64_t> shifts;
    };
    // Shifts are worked out from the last run backwards. In the final case run 2 ends at H + 60 s
    // and run 3 begins at 0, so run 2 moves by -H - 60 s and now begins at -60 s. Run 1 must end
    // there, which takes -2H - 120 s. Runs that stay put are left out of the result, as with the 5
    // s overlap.
    const std::vector<Case> cases{
        {"runs one after the other", {{"1", {0, 100'000}}, {"2", {200'000, 300'000}}}, {}},
        {"an overlap within the slack", {{"1", {0, 100'000}}, {"2", {95'000, 300'000}}}, {}},
        {"the clock set back an hour", {{"1", {H, H + 296'000}}, {"2", {296'000, 356'000}}}, {{"1", -H}}},
        {"every run before the set-back moves by as much",
         {{"1", {H, H + 100'000}}, {"2", {H + 100'000, H + 296'000}}, {"3", {296'000, 356'000}}},
         {{"1", -H}, {"2", -H}}},
        {"set back twice",
         {{"1", {2 * H, 2 * H + 60'000}}, {"2", {H, H + 60'000}}, {"3", {0, 60'000}}},
         {{"1", -2 * H - 120'000}, {"2", -H - 60'000}}},
    };
    for (const auto& c : cases) EXPECT_EQ(run_shifts(c.spans), c.shifts) << c.what;
}

TEST(BufferIndex, ARunRecordedAfterTheClockWasSetBackComesLastAndKeepsItsStamps) {
    BufferFolder f;
    constexpr std::int64_t H = 3'600'000;
    // Run 2000 ends at kMay1 + H + 6 s and the later run begins at kMay1, so it moves back by H +
    // 6 s and starts at kMay1 - 6 s.
    for (int n = 0; n < 3; ++n) f.add_segment(test::make_segment("2000", n, test::kMay1 + H + n * 2'000));
    for (int n = 0; n < 2; ++n) f.add_segment(test::make_segment("2001", n, test::kMay1 + n * 2'000));
    auto index = f.open();
    std::vector<std::string> order;
    for (const auto& s : index.segments) order.push_back(s.run + "/" + s.file);
    EXPECT_EQ(order, (std::vector<std::string>{"2000/seg_000000.ts", "2000/seg_000001.ts", "2000/seg_000002.ts",
                                               "2001/seg_000000.ts", "2001/seg_000001.ts"}));
    EXPECT_EQ(index.segment_start_ms(index.segments[3]), test::kMay1);
    EXPECT_EQ(index.oldest_start_ms(), test::kMay1 - 6'000);
    EXPECT_EQ(index.newest_end_ms(), test::kMay1 + 4'000);
    // Lookup by name expects the time as recorded, an hour ahead, not the moved one.
    EXPECT_TRUE(index.holds("2000", "seg_000001.ts", test::kMay1 + H + 2'000));
    EXPECT_TRUE(index.holds("2001", "seg_000001.ts", test::kMay1 + 2'000));
    // After the move, run 2000 has segments at -6, -4 and -2 s. The first ends before the range
    // begins, so the other two and the first of run 2001 are returned, with moved times.
    const auto between = index.segments_between(test::kMay1 - 3'000, test::kMay1 + 1'000);
    ASSERT_EQ(between.size(), 3u);
    EXPECT_EQ(between[0].file, "seg_000001.ts");
    EXPECT_EQ(between[0].pdt, test::kMay1 - 4'000);
}

}  // namespace
}  // namespace tickreel::buffer
