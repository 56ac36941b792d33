// Start-up clean-up: half-written clips and the replay data of clips that are gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "clips/clip_cleanup.h"
#include "state/app_state.h"
#include "state/load_fixture.h"

namespace tickreel {
namespace {

namespace fs = std::filesystem;
using testing::LogWatch;
using testing::write_text;

// Each test gets its own temporary root holding a data folder and a clips folder. It lays out
// files there, calls clean_up() once, then checks what is left on disk and what LogWatch caught.
// The watch is created just before clean_up(), so the log counts belong to that one run.
class CleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)testing::process_log();
        // Creating Highlights also creates clips_ above it, so tests can write into either folder
        // straight away.
        fs::create_directories(clips_ / "Highlights");
        fs::create_directories(clip_data_);
    }

    // The state is built here and not in SetUp, so a test can first change the folders, as the one
    // that removes clips_ does.
    void clean_up() {
        state::AppState state(data_, state::Config{}, data_, clips_);
        clips::clean_up_at_start(state);
    }

    // A clip of `size` bytes in the clips folder and its replay data, with "bytes" as given.
    void make_clip(const std::string& stem, std::size_t size, std::uint64_t bytes) {
        // `size` is what the file really has and `bytes` is what its metadata claims; passing
        // different values makes a clip that no longer matches its data.
        const fs::path clip = clips_ / (stem + ".mp4");
        write_text(clip, std::string(size, 'v'));
        // Doubled braces are fmt's escape for literal ones, so "kept" with 10 gives {"clip":
        // "<path>/kept.mp4", "bytes": 10}.
        write_meta(stem, fmt::format(R"({{"clip": "{}", "bytes": {}}})", clip.string(), bytes));
    }

    void write_meta(const std::string& stem, const std::string& json) {
        write_text(clip_data_ / (stem + ".json"), json);
        write_text(clip_data_ / (stem + ".json.gz"), "gz");
    }

    // Not the opposite of has_no_data: when one file of the pair is left, both return false, so a
    // half-done deletion fails whichever of the two a test expects.
    bool has_data(const std::string& stem) const {
        return fs::exists(clip_data_ / (stem + ".json")) && fs::exists(clip_data_ / (stem + ".json.gz"));
    }
    bool has_no_data(const std::string& stem) const {
        return !fs::exists(clip_data_ / (stem + ".json")) && !fs::exists(clip_data_ / (stem + ".json.gz"));
    }

    // Has to stay the first member: the paths below are built from it in declaration order.
    testing::TempDir root_;
    fs::path data_ = root_ / "data";
    fs::path clips_ = root_ / "clips";
    fs::path clip_data_ = data_ / "clip-data";
};

TEST_F(CleanupTest, UnfinishedClipsAreDeletedInTheClipsFolderAndHighlightsOnly) {
    const std::string part = "Tickreel 2024-05-01.mp4.part";
    for (const fs::path dir : {clips_, clips_ / "Highlights", clips_ / "Other"}) {
        fs::create_directories(dir);
        write_text(dir / part, "x");
    }
    write_text(clips_ / "Tickreel 2024-05-01.mp4", "x");
    // Has the right ending but lacks the "Tickreel " start, so it must be left alone.
    write_text(clips_ / "other.mp4.part", "x");
    // A folder whose name fits the pattern; it must survive because it isn't a file.
    fs::create_directories(clips_ / "Tickreel x.mp4.part");
    LogWatch log;
    clean_up();

    EXPECT_FALSE(fs::exists(clips_ / part));
    EXPECT_FALSE(fs::exists(clips_ / "Highlights" / part));
    EXPECT_TRUE(fs::exists(clips_ / "Other" / part));
    EXPECT_TRUE(fs::exists(clips_ / "Tickreel 2024-05-01.mp4"));
    EXPECT_TRUE(fs::exists(clips_ / "other.mp4.part"));
    EXPECT_TRUE(fs::is_directory(clips_ / "Tickreel x.mp4.part"));
    // The message carries the file name without its folder, so the copies in clips_ and Highlights
    // give the same line twice.
    EXPECT_EQ(log.containing("Deleted " + part + ", a clip that wasn't finished when the app last stopped").size(), 2u);
}

TEST_F(CleanupTest, MissingClipsFolderIsSkippedQuietly) {
    fs::remove_all(clips_);
    LogWatch log;
    clean_up();
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CleanupTest, ReplayDataOfAClipWhoseSizeChangedIsDeletedAndCounted) {
    make_clip("kept", 10, 10);
    make_clip("changed", 10, 11);
    LogWatch log;
    clean_up();

    EXPECT_TRUE(has_data("kept"));
    EXPECT_TRUE(has_no_data("changed"));
    EXPECT_EQ(log.containing("Deleted the replay data of 1 clips that are gone").size(), 1u);
}

// A clip counts as gone only when its absence can be judged. Here one clip's folder doesn't exist
// and the other's path is relative, so both keep their data.
TEST_F(CleanupTest, ClipOnAMissingDriveKeepsItsData) {
    write_meta("unplugged", R"({"clip": "/nonexistent-drive/Tickreel/a.mp4", "bytes": 5})");
    write_meta("relative", R"({"clip": "a.mp4", "bytes": 5})");
    LogWatch log;
    clean_up();

    EXPECT_TRUE(has_data("unplugged"));
    EXPECT_TRUE(has_data("relative"));
    EXPECT_TRUE(log.containing("Deleted the replay data").empty());
}

TEST_F(CleanupTest, UnreadableMetadataCountsItsClipAsGone) {
    const std::string deleted_clip = (clips_ / "deleted.mp4").string();
    // JSON cut off after the key, as a half-written file would be.
    write_meta("not-json", "{\"clip\": ");
    write_meta("no-clip", R"({"bytes": 5})");
    write_meta("clip-not-text", R"({"clip": 5, "bytes": 5})");
    write_meta("array", "[]");
    // Unlike the clip on the missing drive, this one's folder exists, so the missing file does
    // mean that the clip is gone.
    write_meta("deleted", fmt::format(R"({{"clip": "{}", "bytes": 5}})", deleted_clip));
    write_meta("negative", fmt::format(R"({{"clip": "{}", "bytes": -1}})", (clips_ / "negative.mp4").string()));
    // The clip exists with 0 bytes, so it's the size of -1 that condemns its data and not a
    // missing file.
    write_text(clips_ / "negative.mp4", "");
    LogWatch log;
    clean_up();

    for (const char* stem : {"not-json", "no-clip", "clip-not-text", "array", "deleted", "negative"})
        EXPECT_TRUE(has_no_data(stem)) << stem;
    EXPECT_EQ(log.containing("Deleted the replay data of 6 clips that are gone").size(), 1u);
}

TEST_F(CleanupTest, StrayCompressedDataAndTemporariesAreDeletedWithoutCounting) {
    // Has no alone.json beside it, so there is no clip to count and the summary line stays out of
    // the log.
    write_text(clip_data_ / "alone.json.gz", "gz");
    write_text(clip_data_ / "x.json.tmp", "tmp");
    write_text(clip_data_ / "notes.txt", "other");
    LogWatch log;
    clean_up();

    EXPECT_FALSE(fs::exists(clip_data_ / "alone.json.gz"));
    EXPECT_FALSE(fs::exists(clip_data_ / "x.json.tmp"));
    EXPECT_TRUE(fs::exists(clip_data_ / "notes.txt"));
    EXPECT_TRUE(log.containing("Deleted the replay data").empty());
}

}  // namespace
}  // namespace tickreel
