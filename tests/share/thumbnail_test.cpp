// The picture sent with a share: a try one second in, then one at the start, and nothing over 512 KiB.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "share/upload.h"
#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::share {
namespace {

namespace fs = std::filesystem;

// A stand-in FFmpeg that writes `one_second` bytes to its picture when asked to seek to 1 s, else `start`.
fs::path picture_writer(const testing::TempDir& dir, std::size_t one_second, std::size_t start) {
    const auto path = dir / "ffmpeg";
    // The loop leaves the last argument, the picture's path, in "last", and the sixth argument is
    // taken as the seek position. The script therefore depends on the order in which
    // grab_thumbnail passes its arguments. A size of 0 writes no file at all, as when FFmpeg finds
    // no picture.
    testing::write_file(path, fmt::format("#!/bin/sh\n"
                                          "for last; do :; done\n"
                                          "if [ \"$6\" = 1 ]; then n={}; else n={}; fi\n"
                                          "if [ \"$n\" -gt 0 ]; then head -c \"$n\" /dev/zero > \"$last\"; fi\n",
                                          one_second, start));
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(ShareThumbnail, TheSecondTryAndTheSizeCap) {
    // The cap is 512 * 1024 = 524'288 bytes, and a picture of exactly that size is sent. One byte
    // more counts as no picture, so the start is tried next: 524'289 and then 300 sends 300.
    const struct {
        const char* what;
        std::size_t one_second, start;
        std::optional<std::size_t> sent;
    } cases[] = {
        {"one second in", 100, 200, 100},
        {"a video shorter than a second: from its start", 0, 200, 200},
        {"at the cap", 524'288, 0, 524'288},
        {"over the cap, then none", 524'289, 0, std::nullopt},
        {"over the cap, then one from the start", 524'289, 300, 300},
        {"no picture at all", 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto picture =
            grab_thumbnail(picture_writer(dir, c.one_second, c.start), dir / "clip.mp4", dir / "tmp", {});
        EXPECT_EQ(picture ? std::optional(picture->size()) : std::nullopt, c.sent) << c.what;
        // is_empty throws for a missing folder, so this also needs grab_thumbnail to have created
        // tmp, which the test doesn't do.
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << c.what << ": the picture file is deleted once read";
    }
}

TEST(ShareThumbnail, FfmpegPicturesARealClip) {
    testing::TempDir dir;
    // Two seconds long, so there is a picture one second in.
    ASSERT_TRUE(testing::make_titled_clip(dir / "clip.mp4", {"Game"}, 2));
    const auto picture = grab_thumbnail("ffmpeg", dir / "clip.mp4", dir / "tmp", {});
    ASSERT_TRUE(picture);
    // FF D8 are the two bytes every JPEG begins with.
    EXPECT_TRUE(picture->starts_with("\xFF\xD8")) << "a JPEG";
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace
}  // namespace tickreel::share
