/*
 * Feeds fixed text through pipes to two readers: read_errors, which boils FFmpeg's output down to
 * a first message and a missing-footage flag, and LineReader, which hands it out line by line.
 */
#include "capture/ffmpeg_output.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace tickreel::ffmpeg_output {
namespace {

// The whole text is written before anyone reads it, so it must fit in the pipe's buffer or write
// would block. Closing the write end is what lets a reader reach the end of the input.
int pipe_with(const std::string& text) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    if (::write(fds[1], text.data(), text.size()) < 0) return -1;
    ::close(fds[1]);
    return fds[0];
}

TEST(ReadErrors, KeepsTheFirstMessageAndNoticesMissingFootage) {
    auto none = read_errors(pipe_with(""));
    EXPECT_FALSE(none.first_message);
    EXPECT_FALSE(none.footage_missing);
    // Blank lines are passed over and the message is trimmed, yet later lines still count for the
    // footage flag.
    auto s = read_errors(pipe_with("\n   \n  first words  \nmore\n[concat] Error during demuxing: I/O error\n"));
    EXPECT_EQ(s.first_message, "first words");
    EXPECT_TRUE(s.footage_missing);
    auto stopped = read_errors(pipe_with("x\n\xff\nImpossible to open 'a'\n"));
    EXPECT_FALSE(stopped.footage_missing);  // reading ends at the line that isn't UTF-8
}

TEST(LineReader, SplitsAtLineFeedsAndKeepsALastUnfinishedLine) {
    const std::string long_line(10'000, 'x');
    for (auto gather : {std::chrono::milliseconds(0), std::chrono::milliseconds(5)}) {
        SCOPED_TRACE(gather.count());
        int fd = pipe_with("a\r\n\n" + long_line + "\nb");
        LineReader reader(fd, gather);
        EXPECT_EQ(reader.next(), "a");
        EXPECT_EQ(reader.next(), "");
        EXPECT_EQ(reader.next(), long_line);
        EXPECT_EQ(reader.next(), "b");
        EXPECT_EQ(reader.next(), std::nullopt);
        ::close(fd);
    }
}

}  // namespace
}  // namespace tickreel::ffmpeg_output
