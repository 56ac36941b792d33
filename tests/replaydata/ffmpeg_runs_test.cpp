// FFmpeg's runs as the replay data writer makes them, against stand-in programs, and the readers of what
// FFmpeg logs and lists.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "replaydata/ffmpeg_runs.h"
#include "support/test_support.h"

namespace tickreel::replaydata {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// A stand-in FFmpeg: a shell script with this body.
fs::path fake_ffmpeg(const TempDir& dir, const std::string& body) {
    // The script has to be made executable, or the run would fail to start and its body would
    // never be tested. It lives in dir, which must outlast the run.
    const fs::path path = dir / "ffmpeg";
    testing::write_text(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string run_outcome(const Result<std::string>& run) { return run ? *run : run.error().message; }

TEST(RunFfmpegLimited, TellsHowARunEnded) {
    // A good run gives back what the program wrote to stderr. A failed one gives the line that
    // tells the error, passing over the blank line and the showinfo line after it, or else the
    // exit code or signal. Octal 377 is a byte that UTF-8 doesn't allow, so it becomes the
    // replacement character.
    struct Case {
        std::string body;
        std::string outcome;
    } cases[] = {
        {"echo \"$@\" >&2", "-i in.ts\n"},
        {"printf 'Input #0\\nin.ts: No such file or directory\\n\\n[Parsed_showinfo_0 @ 0x1] n:0\\n' >&2; exit 1",
         "FFmpeg failed: in.ts: No such file or directory"},
        {"exit 1", "FFmpeg failed (exit code: 1)"},
        {"kill -9 $$", "FFmpeg failed (killed by signal 9)"},
        {"printf '\\377ok\\n' >&2", "\xEF\xBF\xBDok\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        EXPECT_EQ(run_outcome(run_ffmpeg_limited(fake_ffmpeg(dir, c.body), {"-i", "in.ts"})), c.outcome) << c.body;
    }
}

TEST(RunFfmpegLimited, KillsARunPastItsLimit) {
    TempDir dir;
    // With exec the sleep takes the shell's place, so killing the process ends the sleep too and
    // leaves no child holding stderr open.
    const auto ffmpeg = fake_ffmpeg(dir, "echo started >&2; exec sleep 30");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(run_outcome(run_ffmpeg_limited(ffmpeg, {}, 300ms)), "FFmpeg took too long");
    // The bound is under the script's 30 s, so passing it shows the run was cut short, yet it
    // leaves a slow machine plenty of time.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    EXPECT_EQ(run_outcome(run_ffmpeg_limited(dir / "missing", {})),
              "can't start FFmpeg: No such file or directory (os error 2)");
}

TEST(ProbeArguments, DecodeTheFirstPictureStreamIntoNothing) {
    // The null output discards the pictures, as the result wanted is showinfo's log. Passthrough
    // hands on each picture with its own timestamp.
    EXPECT_EQ(probe_arguments(), (std::vector<std::string>{"-map", "0:v:0", "-an", "-sn", "-dn", "-vf", "showinfo",
                                                           "-fps_mode", "passthrough", "-f", "null", "-"}));
}

TEST(ParseShowinfoLine, ReadsThePictureNumberTimeKeyAndChecksum) {
    // The padding after n: must be skipped, and the checksum must not be taken from
    // plane_checksum, whose name ends the same way.
    const std::string line =
        "[Parsed_showinfo_0 @ 0x55] n:   3 pts:   6 pts_time:0.0667  duration: 1 pos: 564 fmt:yuv420p sar:1/1 "
        "s:160x120 i:P iskey:0 type:P checksum:1A2B3C4D plane_checksum:[AAAA BBBB CCCC] mean:[1 2 3]";
    auto frame = parse_showinfo_line(line);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->n, 3u);
    EXPECT_EQ(frame->pts_time, 0.0667);
    EXPECT_FALSE(frame->iskey);
    EXPECT_EQ(frame->checksum, "1A2B3C4D");
    auto key = parse_showinfo_line("[showinfo] n:+0 pts_time:1.5 iskey:1 type:I checksum:FF");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->n, 0u);
    EXPECT_TRUE(key->iskey);
    // Refused are a minus, a sign without digits, times that aren't finite, a line with plane
    // checksums alone, another filter's line and 2^64, one more than 64 bits hold.
    for (const char* refused : {
             "[showinfo] n:-1 pts_time:1 checksum:FF",
             "[showinfo] n:+ pts_time:1 checksum:FF",
             "[showinfo] n:1 pts_time:inf checksum:FF",
             "[showinfo] n:1 pts_time:nan checksum:FF",
             "[showinfo] n:1 pts_time:1 plane_checksum:[FF]",
             "[other] n:1 pts_time:1 checksum:FF",
             "[showinfo] n:18446744073709551616 pts_time:1 checksum:FF",
         })
        EXPECT_FALSE(parse_showinfo_line(refused)) << refused;
    // The picture itself is still read, but an iskey that comes after the checksum isn't seen.
    EXPECT_FALSE(parse_showinfo_line("[showinfo] n:1 pts_time:1 checksum:FF iskey:1")->iskey);
}

TEST(LoggedDuration, ReadsTheFirstDurationLineOnly) {
    // One minute and 2.5 s give 62.5. In the next check the first Duration line settles the
    // matter: N/A gives nothing although a valid line follows. A length of zero counts as none.
    EXPECT_EQ(logged_duration("Input #0\n  Duration: 00:01:02.50, start: 0.000000, bitrate: 5 kb/s\n"), 62.5);
    EXPECT_FALSE(logged_duration("  Duration: N/A, start: 0\n  Duration: 00:00:01.00, start: 0\n"));
    EXPECT_FALSE(logged_duration("  Duration: 00:00:00.00, start: 0\n"));
    EXPECT_FALSE(logged_duration("nothing here\n"));
}

// Without a time base the list is empty. Otherwise the reader is called until it has no more
// packets to give.
std::vector<double> framecrc_times(const std::string& text) {
    std::vector<double> times;
    auto base = framecrc_time_base(text);
    if (!base) return times;
    TextLines lines(text);
    while (auto t = next_framecrc_time(lines, *base)) times.push_back(*t);
    return times;
}

TEST(Framecrc, ReadsStreamZeroPacketTimesThroughTheTimeBase) {
    // Stream 1, the row with too few fields and the two with a malformed time are skipped without
    // ending the read, since -512 after them is still found. A carriage return at a line's end
    // does no harm.
    EXPECT_EQ(framecrc_times("#tb 0: 1/1000\n0,          0,          0,       40,     1234, 0x1\n"
                             "0,         40,         40,       40,     1234, 0x2\r\n"
                             "1,         50,         50,       40,     1234, 0x3\n"
                             "0, 60, 60, 40, 12\n0, 70, 12a, 40, 1, 0x4\n0, 70, -, 40, 1, 0x4\n"
                             "0, -512, -512, 40, 1, 0x5\n"),
              (std::vector<double>{0, 40, -512}));
    // Times come out in milliseconds: 90000 ticks of 1/90000 s are 1000.
    EXPECT_EQ(framecrc_times("#tb 0: 1/90000\n0, 90000, 90000, 3000, 1, 0x1\n"), (std::vector<double>{1000}));
    for (const char* no_base : {"#tb 0: 0/1\n0,0,0,1,1,0x1\n", "#tb 0: 1/0\n0,0,0,1,1,0x1\n", "#tb 0: abc\n"})
        EXPECT_FALSE(framecrc_time_base(no_base)) << no_base;
    // A malformed base line doesn't end the search, and the base is in seconds: 1/25 is 0.04.
    EXPECT_EQ(framecrc_time_base("#tb 0: abc\n#tb 0: 1/25\n"), 0.04);
}

TEST(ListNumbers, NeverRepeat) {
    const auto a = next_list_number();
    const auto b = next_list_number();
    EXPECT_GT(b, a);
}

}  // namespace
}  // namespace tickreel::replaydata
