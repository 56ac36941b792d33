/*
 * Tests how FFmpeg's log yields the moment of the first video picture and what is done with it. A
 * parser reads the start time from a line, a scanner decides which input's line counts and which
 * lines are kept, and a handler uses the time to place the sound and correct the run. The last
 * test sends a log through a pipe and so exercises these steps together, along with the copy
 * written to the run's folder.
 */
#include "capture/log_reader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/peers.h"
#include "capture/sound_clock.h"
#include "support/test_log.h"
#include "support/test_support.h"

namespace tickreel::recorder {
namespace {

TEST(ParseStartMs, ReadsSecondsWithTheirFraction) {
    // Digits beyond milliseconds are cut off: .376237 gives 376. A missing fraction counts as
    // zero, and an exponent makes the whole value invalid.
    EXPECT_EQ(parse_start_ms("  Duration: N/A, start: 1797237108.376237, bitrate: 221184 kb/s"), 1797237108376);
    EXPECT_EQ(parse_start_ms("start: 12.5,"), 12500);
    EXPECT_EQ(parse_start_ms("start: 12,"), 12000);
    EXPECT_EQ(parse_start_ms("start: x12,"), std::nullopt);
    EXPECT_EQ(parse_start_ms("start: 12.3e4,"), std::nullopt);
    EXPECT_EQ(parse_start_ms("no start here"), std::nullopt);
}

TEST(LogScanner, TakesTheStartOfTheWindowInputOnlyAndDropsShowinfoLines) {
    // One scanner sees the whole log, since a start line doesn't name its input: it belongs to the
    // last "Input" line before it. The sound's start of 0 is therefore passed over, and a second
    // x11grab input can't replace the first result.
    LogScanner scanner;
    EXPECT_FALSE(scanner.feed("Input #0, f32le, from 'pipe':").picture_ms);
    EXPECT_FALSE(scanner.feed("  Duration: N/A, start: 0.000000, bitrate: 3072 kb/s").picture_ms);
    EXPECT_FALSE(scanner.feed("[Parsed_showinfo_1 @ 0x5] n:   0 pts: 0").keep);
    EXPECT_FALSE(scanner.feed("Input #1, x11grab, from ':0':").picture_ms);
    auto step = scanner.feed("  Duration: N/A, start: 1700000000.250000, bitrate: 221184 kb/s");
    EXPECT_TRUE(step.keep);
    EXPECT_EQ(step.picture_ms, 1700000000250);
    EXPECT_FALSE(scanner.feed("Input #2, x11grab, from ':0':").picture_ms);
    EXPECT_FALSE(scanner.feed("  Duration: N/A, start: 1700000009.000000, bitrate: 1 kb/s").picture_ms);
    // The word showinfo alone doesn't drop a line; the filter's own output, as in the
    // "Parsed_showinfo" line above, does.
    EXPECT_TRUE(scanner.feed("  showinfo:default -> Stream #0:0 (libx264)").keep);
}

struct Noted {
    std::string run;
    std::int64_t ms = 0;
    int calls = 0;
};

LogReaderArgs args_for(Noted& noted, std::shared_ptr<std::atomic<std::int64_t>> cell,
                       const std::filesystem::path& dir) {
    LogReaderArgs args{.clock = SystemClock::instance()};
    args.run_name = "1700000000000";
    args.run_dir = dir;
    args.first_picture = std::move(cell);
    // Holds a reference, so the Noted must outlive the arguments.
    args.on_first_picture = [&noted](const std::string& run, std::int64_t ms) {
        noted.run = run;
        noted.ms = ms;
        ++noted.calls;
    };
    return args;
}

TEST(FirstPicture, AnchorsTheSoundAndCorrectsTheRun) {
    testing::TempDir dir;
    Noted noted;
    auto cell = std::make_shared<std::atomic<std::int64_t>>(0);
    auto args = args_for(noted, cell, dir.path());
    const auto before = audio::clock_now();
    // The picture is 300 ms old when reported. The sound clock counts 48 samples a millisecond, so
    // the anchor lies 14'400 samples before now; the readings before and after the call enclose
    // the unknown moment inside it.
    handle_first_picture(args, 1'000'000, 1'000'300);
    const auto after = audio::clock_now();
    EXPECT_GE(cell->load(), before - 14'400);
    EXPECT_LE(cell->load(), after - 14'400);
    EXPECT_EQ(noted.calls, 1);
    EXPECT_EQ(noted.ms, 1'000'000);
    handle_first_picture(args, 5, 1'000'300);  // the first value stays
    // The second call's time is far off, so using it would have put the anchor at the present,
    // beyond this bound.
    EXPECT_LE(cell->load(), after - 14'400);
}

TEST(FirstPicture, MoreThanTenSecondsOffIsLoggedAndNotUsed) {
    testing::TempDir dir;
    Noted noted;
    auto cell = std::make_shared<std::atomic<std::int64_t>>(0);
    auto args = args_for(noted, cell, dir.path());
    const auto mark = testing::TestLog::instance().mark();
    const auto before = audio::clock_now();
    // 12 seconds apart: the sound is anchored at the present moment and the run's start isn't
    // corrected.
    handle_first_picture(args, 1'000'000, 1'012'000);
    EXPECT_GE(cell->load(), before);
    EXPECT_EQ(noted.calls, 0);
    EXPECT_NE(testing::TestLog::instance().since(mark).find(
                  "The video's first frame was reported 12 s off; placing the sound from now"),
              std::string::npos);
}

TEST(LogReader, CopiesTheLogWithoutShowinfoLinesIntoAFreshFile) {
    testing::TempDir dir;
    testing::write_text(dir / "ffmpeg.log", "an earlier run's log\n");
    Noted noted;
    auto args = args_for(noted, std::make_shared<std::atomic<std::int64_t>>(0), dir.path());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A start near the real time is needed, as one more than ten seconds off would not reach the
    // callback.
    const auto now_s = std::to_string(SystemClock::instance().wall_ms() / 1000);
    std::string text = "Input #0, x11grab, from ':0':\r\n  Duration: N/A, start: " + now_s +
                       ".5, bitrate: 1 kb/s\n[Parsed_showinfo_1 @ 0x1] n:   0\nlast words";
    // The text is written before anything reads, which works because it fits in the pipe's buffer.
    // Closing the write end then lets the reader meet the end of the log and return.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    ffmpeg_log_reader(args, fds[0]);
    // The earlier run's text is gone, CR LF has become LF, and the unfinished last line has gained
    // a line break.
    EXPECT_EQ(testing::read_text(dir / "ffmpeg.log"),
              "Input #0, x11grab, from ':0':\n  Duration: N/A, start: " + now_s + ".5, bitrate: 1 kb/s\nlast words\n");
    EXPECT_EQ(noted.calls, 1);
    EXPECT_EQ(noted.ms, std::stoll(now_s) * 1000 + 500);
}

}  // namespace
}  // namespace tickreel::recorder
