// drawings.json on disk: its exact text, deletion of an empty list, and the reader's tolerance.
#include <gtest/gtest.h>

#include "drawings/drawings_file.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::drawings {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::TestLog;
using testing::write_text;

// The values already obey the parser's rules and need no rounding, so a list written from these
// records can be compared whole with what is read back.
Drawing red_pen(std::string id, std::int64_t ts) {
    return Drawing{.id = std::move(id),
                   .ts = ts,
                   .dur = 4000,
                   .tool = "pen",
                   .color = "red",
                   .width = 2,
                   .points = {{0.1, 0.25}, {1, 0}}};
}

TEST(DrawingsFile, IsWrittenCompactInRecordOrder) {
    TempDir dir;
    Drawing signed_arrow = red_pen("b", 5);
    signed_arrow.tool = "arrow";
    signed_arrow.author = "Zezima";
    // The first drawing is far later than the second, which shows that the list is stored and read
    // in the order given and isn't sorted by ts.
    const std::vector<Drawing> list{red_pen("a", 1700000000000), signed_arrow};
    ASSERT_TRUE(write_drawings_file(dir / "drawings.json", list));
    // The author comes last and is left out altogether when there is none, as in the first record.
    EXPECT_EQ(read_text(dir / "drawings.json"),
              R"({"v":1,"drawings":[{"id":"a","ts":1700000000000,"dur":4000,"tool":"pen","color":"red","width":2,)"
              R"("points":[[0.1,0.25],[1,0]]},{"id":"b","ts":5,"dur":4000,"tool":"arrow","color":"red","width":2,)"
              R"("points":[[0.1,0.25],[1,0]],"author":"Zezima"}]})");
    EXPECT_EQ(read_drawings_file(dir / "drawings.json", kMaxTs), list);
}

TEST(DrawingsFile, AnEmptyListDeletesTheFileAndAMissingOneIsNoFailure) {
    TempDir dir;
    const std::vector<Drawing> one{red_pen("a", 1)};
    ASSERT_TRUE(write_drawings_file(dir / "drawings.json", one));
    ASSERT_TRUE(write_drawings_file(dir / "drawings.json", {}));
    EXPECT_FALSE(fs::exists(dir / "drawings.json"));
    // The file is already gone here, so deleting what doesn't exist has to count as success.
    EXPECT_TRUE(write_drawings_file(dir / "drawings.json", {}));
}

TEST(DrawingsFile, AnEmptyArrayReadsSilently) {
    TempDir dir;
    write_text(dir / "drawings.json", R"({"v":1,"drawings":[]})");
    // The log is shared by the tests, so the mark limits the check to lines written after it.
    const auto mark = TestLog::instance().mark();
    EXPECT_TRUE(read_drawings_file(dir / "drawings.json", kMaxTs).empty());
    EXPECT_TRUE(read_drawings_file(dir / "absent.json", kMaxTs).empty());
    EXPECT_EQ(TestLog::instance().since(mark), "");
}

TEST(DrawingsFile, AFileThatIsntADrawingsFileIsSetAside) {
    // The version must be the integer 1: 1.0 is refused although it is numerically equal. A
    // missing version, a "drawings" that isn't an array, another top-level type and broken JSON
    // are handled in the same way.
    const char* texts[] = {R"({"v":2,"drawings":[]})",
                           R"({"v":1.0,"drawings":[]})",
                           R"({"drawings":[]})",
                           R"({"v":1,"drawings":{}})",
                           "[1]",
                           "not json"};
    for (const char* text : texts) {
        TempDir dir;
        // An earlier set-aside file is already there, to show that the newer one replaces it and
        // that the move doesn't fail because the name is taken.
        write_text(dir / "drawings.unreadable.json", "older");
        write_text(dir / "drawings.json", text);
        const auto mark = TestLog::instance().mark();
        EXPECT_TRUE(read_drawings_file(dir / "drawings.json", kMaxTs).empty()) << text;
        EXPECT_FALSE(fs::exists(dir / "drawings.json")) << text;
        // The bytes are moved unchanged, so the user's text can still be recovered.
        EXPECT_EQ(read_text(dir / "drawings.unreadable.json"), text);
        EXPECT_NE(TestLog::instance().since(mark).find((dir / "drawings.json").string() +
                                                       " can't be read; set aside as drawings.unreadable.json"),
                  std::string::npos)
            << text;
    }
}

TEST(DrawingsFile, RepeatedAndBadDrawingsAreLeftOutInOneLine) {
    TempDir dir;
    // The second drawing repeats the id "a" and the third has a negative ts, so two of three are
    // left out. The first holder of an id wins, which is why the ts that remains is 5 and not 6.
    write_text(
        dir / "drawings.json",
        R"({"v":1,"drawings":[{"id":"a","ts":5,"dur":200,"tool":"pen","color":"red","width":1,"points":[[0,0]]},)"
        R"({"id":"a","ts":6,"dur":200,"tool":"pen","color":"red","width":1,"points":[[0,0]]},)"
        R"({"id":"b","ts":-1,"dur":200,"tool":"pen","color":"red","width":1,"points":[[0,0]]}]})");
    const auto mark = TestLog::instance().mark();
    auto list = read_drawings_file(dir / "drawings.json", kMaxTs);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ts, 5);
    EXPECT_NE(TestLog::instance().since(mark).find("Left out 2 of the 3 drawings in " +
                                                   (dir / "drawings.json").string() + " (not drawings the app takes)"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "drawings.json")) << "the reader never rewrites the file";
}

TEST(DrawingsFile, AFailedWriteKeepsTheOldFile) {
    TempDir dir;
    // A directory with something in it can't be replaced by a file, so the write fails at its
    // target whatever permissions the test runs with.
    fs::create_directories(dir / "drawings.json" / "in-the-way");
    const std::vector<Drawing> one{red_pen("a", 1)};
    EXPECT_FALSE(write_drawings_file(dir / "drawings.json", one));
    EXPECT_TRUE(fs::is_directory(dir / "drawings.json" / "in-the-way"));
}

}  // namespace
}  // namespace tickreel::drawings
