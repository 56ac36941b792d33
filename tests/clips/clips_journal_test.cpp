// The waiting clips' journal, pending-clips.json: its text, its reading, and what a restart makes of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clips/clips.h"
#include "state/log_capture.h"
#include "support/test_support.h"

namespace tickreel::clips {
namespace {

namespace fs = std::filesystem;

// The expected text has no id, so ids don't outlive a run. An unset highlight is written as null,
// and also, title and secs are written even when empty or zero. Quotes in a title are escaped.
TEST(PendingClipsJournal, TheJournalIsCompactInKeyOrderAndRemovedWhenEmpty) {
    testing::TempDir dir;
    PendingClip last{.id = 1, .start_ms = 1, .end_ms = 31, .focus_ms = 31, .secs = 30};
    PendingClip pet{.id = 2,
                    .title = "Pet \"Olmlet\"",
                    .also = {HighlightKind::collection_log, HighlightKind::drop},
                    .start_ms = -5,
                    .end_ms = 9,
                    .focus_ms = 4,
                    .highlight = HighlightKind::pb};
    save_pending_clips(dir.path(), std::vector{last, pet});
    EXPECT_EQ(testing::read_text(dir / "pending-clips.json"),
              R"([{"highlight":null,"also":[],"title":"","startMs":1,"endMs":31,"focusMs":31,"secs":30},)"
              R"({"highlight":"pb","also":["collectionLog","drop"],"title":"Pet \"Olmlet\"","startMs":-5,"endMs":9,)"
              R"("focusMs":4,"secs":0}])");
    // The title joins the clip's own title with a label for each kind in also, in the order of
    // that list. The highlight, a pb here, adds no label of its own.
    EXPECT_EQ(clip_title(pet), "Pet \"Olmlet\" + Collection log + Drop");
    // An empty list deletes the file instead of writing [] to it, so no journal on disk means
    // nothing was waiting.
    save_pending_clips(dir.path(), {});
    EXPECT_FALSE(fs::exists(dir / "pending-clips.json"));
}

TEST(PendingClipsJournal, AClipAboutToTakeItsNameKeepsItThroughTheJournal) {
    PendingClip clip{.start_ms = 1, .end_ms = 31, .focus_ms = 31, .secs = 30};
    // The three file keys appear in the text only because named is set; the clips of the test
    // above have none of them.
    clip.named = NamedClip{"/clips/Tickreel 2026-12-15 16-00-00.mp4", 0.5, 29.75};
    const std::string text = pending_clips_json(std::vector{clip});
    EXPECT_EQ(text, R"([{"highlight":null,"also":[],"title":"","startMs":1,"endMs":31,"focusMs":31,"secs":30,)"
                    R"("file":"/clips/Tickreel 2026-12-15 16-00-00.mp4","fileStartSecs":0.5,"fileSecs":29.75}])");
    auto back = read_pending_clips(text, 0);
    // Checks the count before front() is used below, which on an empty vector would be undefined.
    ASSERT_TRUE(back && back->size() == 1);
    ASSERT_TRUE(back->front().named);
    EXPECT_EQ(back->front().named->file, clip.named->file);
    // 0.5 and 29.75 are exact in binary, so the doubles can be compared for equality after going
    // through text.
    EXPECT_EQ(back->front().named->start_secs, 0.5);
    EXPECT_EQ(back->front().named->length_secs, 29.75);
    // Times without a file name nothing.
    auto unnamed = read_pending_clips(R"([{"startMs":1,"endMs":2,"focusMs":1,"fileSecs":3}])", 0);
    ASSERT_TRUE(unnamed && unnamed->size() == 1);
    EXPECT_FALSE(unnamed->front().named);
}

TEST(PendingClipsJournal, ClipsReadBackWithTheirRules) {
    struct Case {
        std::string text;
        std::string error;  // empty: it reads
    } cases[] = {
        {R"([{"startMs":1,"endMs":2,"focusMs":1}])", ""},
        {R"([{"startMs":1,"endMs":2,"focusMs":1,"highlight":"pet","also":["pb"],"x":{}}])", ""},
        {R"([{"startMs":1,"endMs":2}])", "missing field `focusMs` at line 1 column 24"},
        {R"([{"startMs":1,"endMs":2,"focusMs":1,"highlight":"collectionlog"}])",
         "unknown variant `collectionlog`, expected one of `collectionLog`, `drop`, `pet`, `pb` at line 1 column 63"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
    };
    // The first two cases show what may be left out (highlight, also, title, secs) and that an
    // unknown key such as x is skipped. Kind names must match in case, and one wrong clip refuses
    // the whole list. Columns count from 1 and point at where reading stopped: 24 is the brace
    // that closes the clip without focusMs, 63 the closing quote of the unknown kind.
    for (const auto& c : cases) {
        auto clips = read_pending_clips(c.text, 0);
        EXPECT_EQ(clips ? "" : error_text(clips.error()), c.error) << c.text;
    }
}

TEST(PendingClipsJournal, ARestartTakesTheWaitingClipsOrSetsABadJournalAside) {
    struct Case {
        std::string text;
        std::size_t restored;
        std::string line;  // the one line logged, or none
        bool set_aside;
    } cases[] = {
        {"[]", 0, "", false},
        {R"([{"highlight":"pet","title":"Pet","startMs":1,"endMs":2,"focusMs":1}])", 1,
         "1 clips were still waiting for their footage when the app stopped; making them now", false},
        {"garbage", 0, "Ignoring pending-clips.json: expected value at line 1 column 1", true},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        testing::write_text(dir / "pending-clips.json", c.text);
        // The checks inside leave through ::_exit with a code each: 3 for a wrong number of clips,
        // 4 for a clip in the wrong state. ::_exit ends the process at once, without running
        // destructors.
        std::vector<std::string> lines = testing::logged_lines([&] {
            PendingClips pending(dir.path());
            pending.restore(SystemClock::instance());
            auto clips = pending.copy();
            if (clips.size() != c.restored) ::_exit(3);
            // The journal holds no ids, so restore has to give each clip a new one other than 0,
            // and a clip comes back as not yet taken by anyone.
            for (const auto& clip : clips)
                if (clip.taken || clip.id == 0) ::_exit(4);
        });
        // An empty line stands for no log line at all, so it has to become an empty list and not a
        // list holding one empty string.
        EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.text;
        EXPECT_EQ(fs::exists(dir / "pending-clips.json.bad"), c.set_aside) << c.text;
        // Exactly one of the two files is there afterwards. A journal that reads stays under its
        // own name, even the one holding just [], so the restored clip is still on disk if the app
        // stops again before making it.
        EXPECT_EQ(fs::exists(dir / "pending-clips.json"), !c.set_aside) << c.text;
    }
}

TEST(PendingClipsJournal, DeletedFootageDropsTheClipsWaitingForItButNotOnesBeingCut) {
    testing::TempDir dir;
    // The end of the range is not part of it: a focus at 2,999 is deleted footage, one at 3,000 is
    // not. Clips 2 and 4 sit on either side of that edge.
    const std::vector<storage::TimeRange> deleted{{1'000, 3'000}};
    std::vector<std::string> lines = testing::logged_lines([&] {
        PendingClips pending(dir.path());
        pending.change([](ClipLists& lists) {
            lists.pending = {{.id = 1, .focus_ms = 1'500, .secs = 30},
                             {.id = 2, .title = "Drop 1M", .focus_ms = 2'999, .highlight = HighlightKind::drop},
                             {.id = 3, .focus_ms = 1'600, .taken = true},
                             {.id = 4, .focus_ms = 3'000, .secs = 30}};
            return true;
        });
        pending.drop_deleted_footage(deleted);
        std::vector<std::uint64_t> left;
        for (const auto& clip : pending.copy()) left.push_back(clip.id);
        // Compares order as well as content: dropping clips 1 and 2 leaves the others in the order
        // they had.
        if (left != std::vector<std::uint64_t>{3, 4}) ::_exit(3);
    });
    // One line for each dropped clip, in list order. Clip 1 has no title or highlight and is
    // called the last seconds; clip 2 goes by its title.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Not saving the clip of the last seconds: its footage was deleted",
                         "Not saving the clip of Drop 1M: its footage was deleted",
                     }));
    // The journal must follow the drop, or a restart would bring back clip 1 and try to cut
    // footage that is gone.
    const std::string journal = testing::read_text(dir / "pending-clips.json");
    EXPECT_EQ(journal.find("\"focusMs\":1500"), std::string::npos) << journal;
    EXPECT_NE(journal.find("\"focusMs\":3000"), std::string::npos) << journal;
}

}  // namespace
}  // namespace tickreel::clips
