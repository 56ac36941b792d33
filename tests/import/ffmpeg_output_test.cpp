/*
 * Checks what the import code takes from FFmpeg: the error returned when the program can't start,
 * then the streams, duration, frame times and segments read from its text. FFmpeg prints a clip's
 * own metadata among its report lines, so the probe and showinfo parsers are given titles that
 * imitate a report and must not count. The playlist parser also needs a directory, because the
 * segments it names have to exist there.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "import/ffmpeg_output.h"
#include "import/prepare.h"
#include "import/transfer.h"
#include "support/test_support.h"

namespace tickreel::import {
namespace {

TEST(ImportFfmpeg, AnFfmpegThatCantStartGivesTheSystemsReasonOnce) {
    testing::TempDir dir;
    CancelSignal cancel;
    const auto ran = run_ffmpeg(dir / "no-ffmpeg", dir.path(), {"-version"}, cancel);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "Couldn't start FFmpeg: No such file or directory (os error 2)");
}

TEST(FfmpegOutput, OnlyFfmpegsOwnProbeLinesCount) {
    // Indentation decides what counts. The title's 9 minutes and the mp3 streams indented by three
    // and four spaces are passed over, leaving h264, aac and one other stream (tmcd). The duration
    // line ends in CRLF and still gives 0 h + 0 min + 30.03 s.
    const auto probe = read_probe(
        "Input #0, mov,mp4, from 'import.mp4':\n"
        "  Metadata:\n"
        "    title           :   Duration: 00:09:00.00\n"
        "  Duration: 00:00:30.03, start: 0.000000, bitrate: 250 kb/s\r\n"
        "  Stream #0:0(und): Video: h264 (High), yuv420p, 320x240\n"
        "    Stream #0:5: Audio: mp3\n"
        "   Stream #0:6: Audio: mp3\n"
        "  Stream #0:1(und): Audio: aac (LC), 48000 Hz\n"
        "  Stream #0:2(und): Data: none (tmcd)\n");
    EXPECT_EQ(probe.video, std::vector<std::string>{"h264"});
    EXPECT_EQ(probe.audio, std::vector<std::string>{"aac"});
    EXPECT_EQ(probe.other, 1u);
    ASSERT_TRUE(probe.secs);
    EXPECT_NEAR(*probe.secs, 30.03, 1e-9);
    EXPECT_FALSE(read_probe("  Duration: N/A, start: 0.0\n").secs);
    EXPECT_EQ(stream_codec_name("Stream #0:0: Video: h264 (High), yuv420p", ": Video: "), "h264");
    EXPECT_FALSE(stream_codec_name("Stream #0:0: Audio: aac", ": Video: "));
}

TEST(FfmpegOutput, ShowinfoTimesComeOnlyFromTheFiltersOwnLines) {
    // The title comes first and holds both the filter's name and a time, so a plain text search
    // would return 1e300. The bracketed prefix also keeps the video filter's 0.25 apart from the
    // audio filter's 0.
    const std::string forged =
        "    title           : Parsed_showinfo pts_time:1e300\n"
        "[Parsed_showinfo_0 @ 0x55] n:   0 pts:   7680 pts_time:0.25    duration:512\n"
        "[Parsed_ashowinfo_1 @ 0x56] n:0 pts:0 pts_time:0 fmt:fltp\n";
    EXPECT_EQ(parse_pts_times(forged, "Parsed_showinfo"), 0.25);
    EXPECT_EQ(parse_pts_times(forged, "Parsed_ashowinfo"), 0.0);
    EXPECT_FALSE(parse_pts_times("[Parsed_showinfo_0 @ 1] pts_time:inf\n", "Parsed_showinfo"));
    EXPECT_FALSE(parse_pts_times("[Parsed_showinfo_0 @ 1] pts_time:x\n", "Parsed_showinfo"));
}

TEST(FfmpegOutput, ThePlaylistNamesOnlyTheRunsOwnSegments) {
    testing::TempDir dir;
    for (auto name : {"17_seg_000000.m4s", "17_seg_000001.m4s", "17_seg_000002.m4s"})
        testing::write_text(dir / name, "xx");
    // In the first case the zero-length segment is left out and adds no time, so the third one
    // starts at 2.0 s, written as 2000 ms. The right prefix isn't enough: a name with a path in it
    // is refused too.
    const struct {
        std::string playlist;
        std::string outcome;
    } cases[] = {
        {"#EXTM3U\n#EXTINF:2.0,\n17_seg_000000.m4s\n#EXTINF:0,\n17_seg_000001.m4s\n#EXTINF:1.5,\n17_seg_000002.m4s\n",
         "17_seg_000000.m4s@0+2 17_seg_000002.m4s@2000+1.5"},
        {"#EXTINF:2.0,\nseg_000000.m4s\n", "Couldn't cut the video into segments (FFmpeg named one seg_000000.m4s)"},
        {"#EXTINF:2.0,\n17_seg_../x.m4s\n", "Couldn't cut the video into segments (FFmpeg named one 17_seg_../x.m4s)"},
        {"#EXTINF:2.0,\n17_seg_000009.m4s\n", "Couldn't cut the video into segments: "},
        {"#EXTM3U\n", "Couldn't cut the video into segments (none came out)"},
    };
    for (const auto& c : cases) {
        auto read = read_hls_durations(c.playlist, dir.path(), "17");
        std::string outcome;
        if (!read) {
            outcome = read.error();
        } else {
            for (const auto& s : *read)
                outcome += fmt::format("{}{}@{}+{}", outcome.empty() ? "" : " ", s.file, s.pdt, s.dur);
        }
        // Only the beginning is compared, because the case with segment 000009, which isn't on
        // disk, expects further text after the colon.
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
    }
}

}  // namespace
}  // namespace tickreel::import
