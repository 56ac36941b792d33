// The share-side jobs over stored clip data: reading it back while it lacks tick edges, storing them once,
// noting that there are none, and handing the stored gzip to the upload.
#include <gtest/gtest.h>

#include <filesystem>

#include "json/writer.h"
#include "replaydata/clip_data.h"
#include "replaydata/gzip.h"
#include "replaydata/share_jobs.h"
#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::replaydata {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// A clip file of 5 bytes with stored data: the document and a side file with `extra` keys.
struct StoredClip {
    // The members are initialized in this order, and each path is built from the ones before it,
    // so dir has to come first.
    TempDir dir;
    fs::path data = dir / "data";
    fs::path clip = dir / "clip.mp4";
    ClipDataPaths paths = clip_data_path(data, clip);

    // Keys in `side` are added to the valid base or replace its values, so a test names only what
    // differs. A null `side`, which is what {} gives in the case tables, is skipped because
    // update() throws on anything but an object.
    explicit StoredClip(json document = {{"clip", {{"duration", 12.3456}}}, {"v", 1}}, json side = json::object()) {
        // Five characters, to match the "bytes" of 5 in the side file.
        testing::write_text(clip, "12345");
        json base = {{"bytes", 5}, {"clip", clip.string()}, {"origin", -12}, {"picture", 40}, {"run", "17"}, {"v", 1}};
        if (side.is_object()) base.update(side);
        testing::write_file(paths.side, tickreel::json::dump(base));
        testing::write_file(paths.document, *gzip_pack(tickreel::json::dump(document)));
    }
    json side() const { return json::parse(testing::read_text(paths.side)); }
};

// Reading gives an error, an empty success when there is nothing left to look for, or the stored
// facts. The duration of 12.3456 s is 12345.6 ms and is rounded to 12346.
TEST(ReadClipDataJob, GivesTheStoredFactsWhileTickEdgesAreMissing) {
    StoredClip stored;
    auto read = read_clip_data_job(stored.data, stored.clip);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->run, "17");
    EXPECT_EQ((*read)->origin, -12);
    EXPECT_EQ((*read)->duration_ms, 12346);
    EXPECT_EQ((*read)->picture, 40);
    EXPECT_EQ((*read)->document["v"], 1);

    struct Case {
        // A tickEdges key in the document counts as present even when it is null, and false in the
        // side file ends the matter as well. A length of 0 is an error, while a picture of 2.5
        // doesn't stop the read.
        json document, side;
        std::string outcome;  // "nothing", "data" or the error
    } cases[] = {
        {{{"clip", {{"duration", 1}}}, {"tickEdges", nullptr}}, {}, "nothing"},
        {{{"clip", {{"duration", 1}}}}, {{"tickEdges", false}}, "nothing"},
        {{{"clip", {{"duration", 0}}}}, {}, "its data has no length"},
        {{{"clip", {{"duration", 1}}}}, {{"picture", 2.5}}, "data"},
    };
    for (const auto& c : cases) {
        StoredClip s(c.document, c.side);
        auto r = read_clip_data_job(s.data, s.clip);
        const std::string outcome = !r ? r.error().message : *r ? "data" : "nothing";
        EXPECT_EQ(outcome, c.outcome) << c.document << c.side;
        // The one case that gives data has a picture that isn't a whole number, and it is read as
        // 0.
        if (r && *r) {
            EXPECT_EQ((*r)->picture, 0);
        }
    }
}

// Storing depends on the side file still being the one the data was read with, so read, add and
// store belong together in that order.
TEST(AddTickEdgesJob, StoresThemOnceAndRefusesAClipSavedAgain) {
    StoredClip stored;
    auto read = read_clip_data_job(stored.data, stored.clip);
    ASSERT_TRUE(read && *read);
    StoredClipData data = std::move(**read);
    data.document["tickEdges"] = {{"edges", {601}}, {"spans", {{0, 1200}}}};
    ASSERT_TRUE(add_tick_edges_job(stored.data, stored.clip, data));
    EXPECT_EQ(stored.side()["tickEdges"], true);
    // The second argument caps the unpacked size, here at 1 MiB.
    const auto doc = json::parse(*gunzip(testing::read_text(stored.paths.document), 1 << 20));
    EXPECT_EQ(doc["tickEdges"]["edges"], json::array({601}));
    EXPECT_FALSE(read_clip_data_job(stored.data, stored.clip).value());
    // The data was read before the first store changed the side file, so storing it again is
    // refused just as after a new save.
    EXPECT_EQ(add_tick_edges_job(stored.data, stored.clip, data).error().message, "the clip was saved again meanwhile");

    StoredClip resaved;
    auto first = read_clip_data_job(resaved.data, resaved.clip);
    ASSERT_TRUE(first && *first);
    // The size and run stay the same but the origin moves from -12 to 999. Edges worked out from
    // the old origin would land at the wrong times in the new clip.
    testing::write_file(resaved.paths.side, R"({"bytes":5,"clip":"c","origin":999,"picture":0,"run":"17","v":1})");
    EXPECT_EQ(add_tick_edges_job(resaved.data, resaved.clip, **first).error().message,
              "the clip was saved again meanwhile");
}

TEST(ShareSideJobs, FilesThatCantBeReadOrWrittenAreToldInTheSystemsWords) {
    StoredClip gone;
    // The side file stays, so the job gets as far as opening the document, and that is what fails.
    fs::remove(gone.paths.document);
    EXPECT_EQ(read_clip_data_job(gone.data, gone.clip).error().message,
              "its data can't be read: No such file or directory (os error 2)");

    StoredClip taken;
    auto read = read_clip_data_job(taken.data, taken.clip);
    ASSERT_TRUE(read && *read);
    fs::remove(taken.paths.document);
    // A directory with something in it takes the document's place, so no file can be put there.
    // The side file is unchanged since the read, so the refusal for a clip saved again doesn't
    // come first.
    fs::create_directories(taken.paths.document / "taken");
    EXPECT_EQ(add_tick_edges_job(taken.data, taken.clip, **read).error().message,
              "couldn't write its data: Is a directory (os error 21)");
}

TEST(NoteNoTickEdgesJob, MarksTheSideFileSoNoShareLooksAgain) {
    StoredClip stored;
    ASSERT_TRUE(note_no_tick_edges_job(stored.data, stored.clip));
    EXPECT_EQ(stored.side()["tickEdges"], false);
    EXPECT_FALSE(read_clip_data_job(stored.data, stored.clip).value());
    // Noting it a second time succeeds and changes nothing.
    ASSERT_TRUE(note_no_tick_edges_job(stored.data, stored.clip));
    EXPECT_EQ(stored.side()["tickEdges"], false);
}

TEST(ReadStoredGzipJob, GivesTheDocumentWrittenForTheClipAsItIs) {
    StoredClip stored;
    EXPECT_EQ(read_stored_gzip_job(stored.data, stored.clip), testing::read_text(stored.paths.document));
    // The largest document given is 3 + 458749 = 458752 bytes, which is 448 KiB; one more is
    // refused. Only the three bytes of the gzip header are looked at, since the x's after them
    // aren't valid gzip. The last three cases keep a good header and spoil the side file: a size
    // that is negative or not the clip's 5 bytes, or another version. The explicit length of 5
    // keeps the string from ending at its zero byte.
    struct Case {
        std::string document;
        json side;
        bool given;
    } cases[] = {
        {"\x1f\x8b\x08" + std::string(458'749, 'x'), {}, true},
        {"\x1f\x8b\x08" + std::string(458'750, 'x'), {}, false},
        {"\x1f\x8b", {}, false},
        {std::string("\x1f\x8b\x00xx", 5), {}, false},
        {"\x1f\x8b\x08xx", {{"bytes", -5}}, false},
        {"\x1f\x8b\x08xx", {{"bytes", 6}}, false},
        {"\x1f\x8b\x08xx", {{"v", 2}}, false},
    };
    for (const auto& c : cases) {
        StoredClip s(json::object(), c.side);
        // Replaces the gzip that the constructor wrote, so the side file is in place and only the
        // document's bytes vary.
        testing::write_file(s.paths.document, c.document);
        EXPECT_EQ(read_stored_gzip_job(s.data, s.clip).has_value(), c.given) << c.document.size() << c.side;
    }
}

TEST(ListPictureTimesJob, ListsTheClipsPictureTimesAndLeavesNoListBehind) {
    TempDir dir;
    const fs::path clip = dir / "clip.mp4";
    // One second at 25 pictures a second gives 25 pictures 40 ms apart, the numbers checked below.
    ASSERT_EQ(testing::run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t",
                                    "1", "-c:v", "libx264", clip.string()}),
              0);
    auto times = list_picture_times_job("ffmpeg", dir / "tmp", clip, SystemClock::instance());
    ASSERT_TRUE(times) << times.error().message;
    ASSERT_EQ(times->size(), 25u);
    EXPECT_EQ(times->front(), 0);
    EXPECT_NEAR((*times)[1], 40, 0.01);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    // FFmpeg's own words follow the prefix and may vary, so only the start of the message is
    // compared. The folder must be empty after this failure too.
    EXPECT_EQ(list_picture_times_job("ffmpeg", dir / "tmp", dir / "missing.mp4", SystemClock::instance())
                  .error()
                  .message.rfind("FFmpeg failed", 0),
              0u);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace
}  // namespace tickreel::replaydata
