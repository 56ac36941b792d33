// The buffer's drawings: loaded once, pruned with their footage, and copied into a new saved replay.
#include <gtest/gtest.h>

#include "drawings/drawings_file.h"
#include "drawings/drawings_store.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::drawings {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestLog;

// The default of 4000 ms matters where footage is cut by overlap; pruning looks at ts alone.
Drawing pen_at(std::string id, std::int64_t ts, std::int64_t dur = 4000) {
    return Drawing{.id = std::move(id), .ts = ts, .dur = dur, .tool = "pen", .color = "red", .points = {{0.5, 0.5}}};
}

// Keeps the list's order, so comparing ids checks the order as well as the contents.
std::vector<std::string> ids(std::span<const Drawing> list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.id);
    return out;
}

class BufferDrawingsTest : public ::testing::Test {
protected:
    TempDir data;
    // Must stay below data: members are built in order of declaration, and this one takes its
    // folder from data.
    Drawings drawings{data.path()};

    // Call this before the first use of drawings, since the store reads the file once and ignores
    // later changes to it. A failed ASSERT here leaves only this helper, not the test that called
    // it.
    void start_with(const std::vector<Drawing>& list) {
        ASSERT_TRUE(write_drawings_file(data / "drawings.json", list));
    }
    // The callable holds its own copies of the ranges, so it stays valid after the arguments are
    // gone. A value in unreadable stands for a folder that couldn't be listed fully.
    std::function<storage::FootageSpans()> spans(std::vector<storage::TimeRange> ranges,
                                                 std::optional<std::int64_t> unreadable = std::nullopt) {
        return [=] { return storage::FootageSpans{ranges, unreadable}; };
    }
};

TEST_F(BufferDrawingsTest, TheFileIsReadOnceAndNeverAgain) {
    start_with({pen_at("a", 100)});
    EXPECT_EQ(ids(copy_buffer_drawings(drawings)), std::vector<std::string>{"a"});
    // Changes the file behind the store's back; the second copy must still come from memory.
    start_with({pen_at("b", 100)});
    EXPECT_EQ(ids(copy_buffer_drawings(drawings)), std::vector<std::string>{"a"});
}

TEST_F(BufferDrawingsTest, PruningKeepsWhatStartsWithinASecondOfFootage) {
    // With footage from 10000 to 20000, starts from 9000 to 21000 stay, both ends included. Only
    // the start counts: "long-before" runs until 67000, right across the footage, and still goes.
    start_with({pen_at("before", 8999), pen_at("edge", 9000), pen_at("long-before", 7000, 60'000),
                pen_at("inside", 15'000), pen_at("after-end", 21'000), pen_at("late", 21'001)});
    const auto mark = TestLog::instance().mark();
    drawings.prune_to_footage(spans({{10'000, 20'000}}));
    EXPECT_EQ(ids(copy_buffer_drawings(drawings)), (std::vector<std::string>{"edge", "inside", "after-end"}));
    // The pruned list has to reach the disk too, or the dropped drawings would be back after the
    // next load.
    EXPECT_EQ(ids(read_drawings_file(data / "drawings.json", kMaxTs)),
              (std::vector<std::string>{"edge", "inside", "after-end"}));
    EXPECT_NE(TestLog::instance().since(mark).find("3 of the buffer's drawings went with their footage"),
              std::string::npos);
}

TEST_F(BufferDrawingsTest, PruningAnEmptyBufferDropsEveryDrawingAndTheFile) {
    start_with({pen_at("a", 100)});
    drawings.prune_to_footage(spans({}));
    EXPECT_TRUE(copy_buffer_drawings(drawings).empty());
    EXPECT_FALSE(fs::exists(data / "drawings.json"));
}

TEST_F(BufferDrawingsTest, PruningWaitsWhileTheBufferFolderCantBeListed) {
    start_with({pen_at("a", 100)});
    // The ranges are empty, as for an empty buffer, but the unreadable value means that missing
    // footage proves nothing, so no drawing may go.
    drawings.prune_to_footage(spans({}, 5));
    EXPECT_EQ(copy_buffer_drawings(drawings).size(), 1u);
}

TEST_F(BufferDrawingsTest, AFailedPruningWriteKeepsTheList) {
    start_with({pen_at("a", 100), pen_at("b", 50'000)});
    (void)copy_buffer_drawings(drawings);
    // The list was loaded just above on purpose: once a directory takes the file's place, a first
    // read would find no drawings to keep.
    fs::remove(data / "drawings.json");
    fs::create_directories(data / "drawings.json" / "in-the-way");
    const auto mark = TestLog::instance().mark();
    drawings.prune_to_footage(spans({{49'000, 60'000}}));
    // Pruning would have dropped "a". Both remain, so memory changes only after the write has
    // succeeded and never runs ahead of the disk. The error text and number expected below are
    // those of Linux.
    EXPECT_EQ(copy_buffer_drawings(drawings).size(), 2u);
    EXPECT_NE(TestLog::instance().since(mark).find("Can't write the buffer's drawings: Is a directory (os error 21)\n"),
              std::string::npos)
        << TestLog::instance().since(mark);
}

TEST_F(BufferDrawingsTest, ASavedReplayGetsTheDrawingsOverItsFootage) {
    start_with({pen_at("before", 1000), pen_at("inside", 12'000), pen_at("after", 40'000)});
    TempDir entry;
    // pdt is in milliseconds but dur in seconds, so the two segments cover 10000 to about 14000.
    // "before" ends at 5000 and "after" starts at 40000, which leaves "inside".
    const buffer::Segment saved[] = {{.run = "r", .file = "1_seg_1.ts", .pdt = 10'000, .dur = 2.0},
                                     {.run = "r", .file = "1_seg_2.ts", .pdt = 12'000, .dur = 2.0004}};
    const auto mark = TestLog::instance().mark();
    drawings.copy_into_saved_replay(entry.path(), saved);
    auto kept = read_folder_drawings(entry.path());
    ASSERT_EQ(ids(kept), std::vector<std::string>{"inside"});
    EXPECT_EQ(kept[0].ts, 12'000) << "saved replays keep program-clock times";
    EXPECT_NE(TestLog::instance().since(mark).find("Copied 1 drawings into the saved replay\n"), std::string::npos);
}

TEST_F(BufferDrawingsTest, ASavedReplayKeepsAtMost300Drawings) {
    std::vector<Drawing> many;
    // The starts are 1 ms apart within the 60-second segment, so only the limit can leave any out.
    for (int i = 0; i < 310; ++i) many.push_back(pen_at("d" + std::to_string(i), 10'000 + i));
    start_with(many);
    TempDir entry;
    const buffer::Segment saved[] = {{.run = "r", .file = "1_seg_1.ts", .pdt = 10'000, .dur = 60.0}};
    const auto mark = TestLog::instance().mark();
    drawings.copy_into_saved_replay(entry.path(), saved);
    EXPECT_EQ(read_folder_drawings(entry.path()).size(), 300u);
    EXPECT_NE(TestLog::instance().since(mark).find(
                  "Copied 300 drawings into the saved replay (10 more left out: at most 300)"),
              std::string::npos);
}

TEST_F(BufferDrawingsTest, ASavedReplayWithoutDrawingsGetsNoFile) {
    TempDir entry;
    const buffer::Segment saved[] = {{.run = "r", .file = "1_seg_1.ts", .pdt = 10'000, .dur = 2.0}};
    drawings.copy_into_saved_replay(entry.path(), saved);
    EXPECT_FALSE(fs::exists(entry / "drawings.json"));
}

}  // namespace
}  // namespace tickreel::drawings
