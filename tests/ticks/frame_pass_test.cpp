/*
 * Checks the parsers that turn a frame stream and its log into sizes and times. A PGM header and a
 * showinfo line are each parsed from one string and give nothing when malformed. The log reader
 * takes a file descriptor instead, so a helper feeds it text through a pipe.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "ticks/frame_pass.h"

namespace tickreel::ticks {
namespace {

TEST(PgmHeader, ReadsACompleteHeaderOnly) {
    struct Case {
        std::string bytes;
        std::optional<PgmSize> expected;
    };
    // A header is complete only once whitespace follows the 255, so the third case, one byte
    // shorter than the first, gives nothing. The vertical tab literal is split because its hex
    // escape would otherwise swallow the digits 360.
    const std::vector<Case> cases{
        {"P5\n640\n360\n255\n", PgmSize{640, 360}},
        {"P5 +640 360 255 ", PgmSize{640, 360}},
        {"P5\n640\n360\n255", std::nullopt},
        {"P5\n640\n360\n65535\n", std::nullopt},
        {"P5\n0\n360\n255\n", std::nullopt},
        {"P5\n640\n360\n1\n255\n", std::nullopt},
        {"P5\n-640\n360\n255\n", std::nullopt},
        {"P5\n+\n360\n255\n", std::nullopt},
        {"P5\n640\x0b"
         "360\n255\n",
         std::nullopt},
        {"P6\n640\n360\n255\n", std::nullopt},
        {"P5\n99999999999999999999\n360\n255\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pgm_header(c.bytes), c.expected) << c.bytes;
}

TEST(ShowinfoPicture, ReadsTimeAndKeyframeFromFfmpegLines) {
    // As FFmpeg 5.1's showinfo writes them.
    const std::string key =
        "[Parsed_showinfo_2 @ 0x55d0c8a1e2c0] n:   0 pts:      0 pts_time:12.48   duration:   3000 "
        "duration_time:0.0333 "
        "pos:      564 fmt:gray sar:1/1 s:64x16 i:P iskey:1 type:I checksum:00000000 plane_checksum:[00000000] "
        "mean:[16] stdev:[0.0]";
    EXPECT_EQ(showinfo_picture(key), (PictureTime{12.48, true}));
    std::string plain = key;
    plain.replace(plain.find("iskey:1"), 7, "iskey:0");
    EXPECT_EQ(showinfo_picture(plain), (PictureTime{12.48, false}));
    EXPECT_EQ(showinfo_picture("[Parsed_showinfo_2 @ 0x1] n:0 pts:0 pts_time:abc iskey:1 "), std::nullopt);
    // The key must match as a whole word: pts_time inside xpts_time doesn't count.
    EXPECT_EQ(showinfo_picture("[Parsed_showinfo_2 @ 0x1] n:0 pts:0 xpts_time:1.0 iskey:1 "), std::nullopt);
    EXPECT_EQ(showinfo_picture("[Parsed_showinfo_2 @ 0x1] n:0 pts_time: 2.5 iskey:1 "), (PictureTime{2.5, true}));
}

// The whole text is written before anyone reads, so it must fit in the pipe's buffer or the write
// would block. Closing the write end lets the reader reach end of file; the read end stays open
// for the caller.
int pipe_with(const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    return fds[0];
}

TEST(ReadPictureTimes, KeepsPicturesTheLastOtherLineAndWhetherFootageWentMissing) {
    const auto log =
        read_picture_times(pipe_with("[Parsed_showinfo_1 @ 0x1] config in time_base: 1/90000\n"
                                     "[Parsed_showinfo_1 @ 0x1] n:0 pts:0 pts_time:0 iskey:1 type:I\n"
                                     "[Parsed_showinfo_1 @ 0x1] n:1 pts:3000 pts_time:0.0333 iskey:0 type:P\n"
                                     "[concat @ 0x2] Impossible to open 'gone.ts'\n"
                                     "  \t \n\n"
                                     "[out] cut off"));
    EXPECT_EQ(log.pictures, (std::vector<PictureTime>{{0, true}, {0.0333, false}}));
    EXPECT_TRUE(log.gone);
    // This line has no newline yet still counts, and the blank lines before it are passed over.
    EXPECT_EQ(log.last_line, "[out] cut off");
    const auto none = read_picture_times(-1);
    EXPECT_TRUE(none.pictures.empty());
    EXPECT_FALSE(none.gone);
}

}  // namespace
}  // namespace tickreel::ticks
