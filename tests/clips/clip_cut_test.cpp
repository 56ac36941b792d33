// A cut clip's replay data is announced as pending until it is written, and the mark is cleared when the
// writer throws.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "clips/clip_cut.h"
#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::clips {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t T0 = 1'714'550'400'000;

// What the replay data writer found while it ran, before it threw.
struct Seen {
    std::vector<bool> pending_while_writing;
};

ClipParts throwing_parts(const testing::TempDir& dir, const std::shared_ptr<clips::ReplayDataPending>& pending,
                         Seen& seen) {
    ClipParts parts{.clock = SystemClock::instance()};
    parts.state =
        std::make_shared<state::AppState>(dir / "data", state::Config::defaults(), dir / "recordings", dir / "clips");
    parts.replay_data_pending = pending;
    parts.write_replay_data = [pending, &seen](const SavedClip& clip) {
        seen.pending_while_writing.push_back(pending->is_pending(clip.path));
        throw std::runtime_error("the replay data failed");
    };
    return parts;
}

TEST(ClipCut, APendingMarkIsClearedWhenTheReplayDataWriterThrows) {
    testing::TempDir dir;
    const fs::path buffer_dir = dir / "recordings" / "buffer";
    ASSERT_TRUE(testing::make_hls_run(buffer_dir, "100", false, 2));
    buffer::BufferIndex index{.clock = SystemClock::instance()};
    index.dir = buffer_dir;
    index.insert_ordered(
        {"100", "seg_000000.ts", T0, 1.0, std::nullopt, fs::file_size(buffer_dir / "100" / "seg_000000.ts")});
    fs::create_directories(dir / "clips");
    auto file = clip_file_name(dir / "clips", T0, "boom");
    ASSERT_TRUE(file);

    auto pending = std::make_shared<clips::ReplayDataPending>(SystemClock::instance());
    Seen seen;
    const ClipParts parts = throwing_parts(dir, pending, seen);
    const Cut cut_of{
        .ffmpeg = "ffmpeg", .segments = index.segments_between(T0, T0 + 1'000), .length_secs = 0.5, .file = *file};
    EXPECT_THROW(cut(parts, cut_of), std::runtime_error);
    EXPECT_TRUE(fs::exists(*file));
    EXPECT_FALSE(pending->is_pending(*file));

    // A clip named before a stop has only its replay data left to write: the same mark, the same clearing.
    EXPECT_THROW(finish_replay_data(parts, {.path = *file}), std::runtime_error);
    EXPECT_FALSE(pending->is_pending(*file));
    EXPECT_EQ(seen.pending_while_writing, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace tickreel::clips
