// Clip files: the free name and its ".part" reservation, FFmpeg's arguments, and a copy that fails or
// hangs leaving nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "clips/clip_files.h"
#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::clips {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 1 May 2024 21:03:07.250 in Europe/London (BST).
constexpr std::int64_t kMay1 = 1'714'593'787'250;

TEST(ClipNames, TitlesAreCleanedForFileNames) {
    struct Case {
        std::string title;
        std::string cleaned;
    } cases[] = {
        {"!!!@@@", ""},
        {"Pet  Olmlet + Drop", "Pet Olmlet + Drop"},
        {"Zulrah PB 3m05.2s", "Zulrah PB 3m05.2s"},
        {" a/b\\c:d\t e... ", "abcd e"},
        {"Ωμέγα 12", "Ωμέγα 12"},
        {std::string(100, 'x'), std::string(80, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_title(c.title), c.cleaned) << c.title;
}

TEST(ClipNames, EachNameIsReservedByItsPartFile) {
    testing::TempDir dir;
    // The name shows local time, so the zone is pinned; on a machine set to UTC the hour would
    // read 20 and not 21.
    testing::ScopedZone zone("Europe/London");
    // This title cleans to nothing, so the name has no label and no trailing space. The
    // milliseconds are dropped as well.
    auto first = clip_file_name(dir.path(), kMay1, "#$%");
    ASSERT_TRUE(first) << error_text(first.error());
    EXPECT_EQ(first->filename(), "Tickreel 2024-05-01 21-03-07.mp4");
    EXPECT_TRUE(fs::exists(part_path(*first)));
    // No .mp4 has been written yet: the first call's .part file alone makes this one move on to
    // "(2)".
    auto second = clip_file_name(dir.path(), kMay1, "");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "Tickreel 2024-05-01 21-03-07 (2).mp4");

    // Written by hand and not by clip_file_name, as a file left from an earlier run would be.
    testing::write_text(dir / "Tickreel 2024-05-01 21-03-07 Label.mp4.part", "");
    auto labelled = clip_file_name(dir.path(), kMay1, "Label");
    ASSERT_TRUE(labelled);
    EXPECT_EQ(labelled->filename(), "Tickreel 2024-05-01 21-03-07 Label (2).mp4") << "a leftover .part takes its name";
    EXPECT_EQ(part_path(*labelled).filename(), "Tickreel 2024-05-01 21-03-07 Label (2).mp4.part");

    // A missing folder is an error and isn't created, so callers have to make the clips folder
    // first.
    auto nowhere = clip_file_name(dir / "missing", kMay1, "");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(error_text(nowhere.error()),
              "Can't save a clip in " + (dir / "missing").string() + ": No such file or directory (os error 2)");
}

TEST(ClipWriting, ArgumentsReadFromTheFirstSegmentsStartAndDropWhatComesBeforeTheKeyframe) {
    // The clip asks for 30 s from 1.5 s into the first segment.
    ClipWrite write{.ffmpeg = "/usr/bin/ffmpeg",
                    .list_dir = "/tmp",
                    .segments = {{"/b/1/seg_000001.ts", 2}},
                    .start_secs = 1.5,
                    .length_secs = 30,
                    .output = "/c/x.mp4",
                    .clock = SystemClock::instance()};
    // The last member holds the packets to drop per stream. Stream 0 loses its first 30 and stream
    // 2 its first 47; stream 1 has 0 and so gets no -bsf option at all.
    const ClipStart start{1.0, 0.04, 2.0, {30, 0, 47}};
    const std::vector<std::string> tracks{"Game + Discord", "Game"};
    // The -t stands before -i, so it limits what is read, counted from the first segment's start:
    // 1.5 + 30 + one frame of 0.04 = 31.540. The comma in lt(n\,30) is escaped because FFmpeg
    // would otherwise take it as the separator between two filters.
    const std::vector<std::string> expected{"-hide_banner",
                                            "-v",
                                            "error",
                                            "-y",
                                            "-t",
                                            "31.540",
                                            "-f",
                                            "concat",
                                            "-safe",
                                            "0",
                                            "-i",
                                            "/tmp/l.txt",
                                            "-map",
                                            "0:v",
                                            "-map",
                                            "0:a?",
                                            "-c",
                                            "copy",
                                            "-bsf:0",
                                            "noise=drop=lt(n\\,30)",
                                            "-bsf:2",
                                            "noise=drop=lt(n\\,47)",
                                            "-avoid_negative_ts",
                                            "make_zero",
                                            "-movflags",
                                            "+faststart",
                                            "-metadata:s:a:0",
                                            "handler_name=Game + Discord",
                                            "-metadata:s:a:1",
                                            "handler_name=Game",
                                            "-f",
                                            "mp4",
                                            "/c/x.mp4.part"};
    EXPECT_EQ(clip_arguments(write, start, "/tmp/l.txt", tracks), expected);

    // One .m4s segment in the list is enough to add the whitelist option. It lands at positions 6
    // and 7, just after "-t 31.540", and so still before the -i it applies to.
    write.segments.push_back({"/b/2/seg_000001.m4s", 2});
    const auto fmp4 = clip_arguments(write, start, "/tmp/l.txt", {});
    // An assertion that stops the test, since the iterators below would run past the end of a
    // shorter list.
    ASSERT_GT(fmp4.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(fmp4.begin() + 6, fmp4.begin() + 8),
              (std::vector<std::string>{"-protocol_whitelist", "file,concat"}));
}

TEST(ClipStart, IsTheLastKeyframeAtOrBeforeTheAskedStart) {
    // As FFmpeg lists a segment: a picture stream with B-frames and a sound stream, each with its time base.
    const std::string listing =
        "#tb 0: 1/90000\n#media_type 0: video\n#tb 1: 1/48000\n#media_type 1: audio\n"
        "0,       -720,       5280,     3000,     5139, 0x63e01304, S=1,        1\n"
        "1,          0,          0,     1024,      338, 0x77baa520\n"
        "0,       2280,      17280,     3000,     2228, 0x99464652, F=0x0, S=1,        1\n"
        "1,       1024,       1024,     1024,      359, 0x3bbdae84\n"
        "0,      89280,      95280,     3000,     5138, 0x67dc06a8, S=1,        1\n"
        "1,      50000,      50000,     1024,      338, 0xf2faa514\n"
        "1,      51024,      51024,     1024,      338, 0xf2faa514\n"
        "0,      92280,     104280,     3000,     2228, 0x99464652, F=0x0\n"
        "0,      95280,      98280,     3000,     2228, 0x99464652, F=0x2\n";
    const auto packets = parse_packet_listing(listing);
    // Nine packets from thirteen lines: the four that begin with # give time bases and media types
    // and make no packet.
    ASSERT_EQ(packets.size(), 9u);
    // This line has no F= field, which marks a keyframe; a picture with F=0x0 isn't one.
    EXPECT_TRUE(packets[0].key);
    EXPECT_FALSE(packets[2].key);
    EXPECT_FALSE(packets[8].key) << "flags without the key bit";
    // Durations are in the stream's own time base, so 1024 at 1/48000 is about 0.0213 s.
    EXPECT_DOUBLE_EQ(packets[1].duration_secs, 1024.0 / 48000);
    struct Case {
        double asked;
        double start;
        // Packets to drop per stream, counted in listing order. For the keyframe at 95280 / 90000
        // = 1.0587 s, two pictures come before it, and three sound packets start before it, at 0,
        // 0.0213 and 1.0417 s; the one at 1.063 s stays. That gives {2, 3}.
        std::vector<std::size_t> skipped;
    } cases[] = {
        {0.0, 5280.0 / 90000, {0, 2}},           // before every keyframe: the segment's first picture
        {0.5, 5280.0 / 90000, {0, 2}},           // between keyframes
        {1.057, 95280.0 / 90000, {2, 3}},        // on one, within the milliseconds callers round to
        {1.5, 95280.0 / 90000, {2, 3}},          // after the last one
    };
    for (const auto& c : cases) {
        // Keyframes are compared by presentation time, the third column. 1.057 lies slightly
        // before 1.0587 and still selects it; a strict comparison would fall back a whole
        // keyframe, to 0.0587 s.
        auto start = choose_start(packets, c.asked);
        ASSERT_TRUE(start) << c.asked;
        EXPECT_DOUBLE_EQ(start->secs, c.start) << c.asked;
        EXPECT_EQ(start->skipped, c.skipped) << c.asked;
        EXPECT_DOUBLE_EQ(start->frame_secs, 3000.0 / 90000) << c.asked;
    }
    // A listing with sound alone has no picture to start on, so there is no start to return.
    EXPECT_FALSE(choose_start(parse_packet_listing("#tb 1: 1/48000\n1, 0, 0, 1024, 9, 0x1\n"), 1.0));
}

// A stand-in for FFmpeg: a script that does what the case says.
fs::path fake_ffmpeg(const fs::path& dir, const std::string& body) {
    // The script ignores its arguments and behaves the same each time it is run, so a case's
    // result doesn't depend on which FFmpeg step comes first.
    const auto path = dir / "ffmpeg";
    testing::write_text(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(ClipWriting, AFailedOrHungCopyLeavesNothingBehind) {
    struct Case {
        const char* what;
        std::string script;
        std::string error;
        // Long enough not to interfere with the scripts that exit by themselves; the hanging case
        // replaces it with 300 ms to keep the test quick.
        std::chrono::milliseconds stall_limit = 60s;
    } cases[] = {
        {"says why", "echo '  Invalid data found  ' >&2; exit 1", "Invalid data found"},
        {"says nothing", "exit 3", "FFmpeg failed (exit code 3)"},
        // What it wrote last was no reason: it was killed while it worked.
        {"is killed", "echo 'frame=  10 fps=0.0 q=-1.0 size=       0kB' >&2; kill -9 $$", "FFmpeg was killed by signal 9"},
        {"hangs", "exec sleep 600", "FFmpeg took too long", 300ms},
    };
    // Expected sentences: the program's own words with the spaces trimmed off when it gave a
    // reason, otherwise the exit code or the signal. The hanging script uses exec so that sleep
    // takes the shell's place and there is a single process to stop.
    for (const auto& c : cases) {
        testing::TempDir dir;
        // Needed before clip_file_name, which fails when the folder is missing.
        fs::create_directories(dir / "clips");
        auto output = clip_file_name(dir / "clips", kMay1, "");
        ASSERT_TRUE(output);
        ClipWrite write{.ffmpeg = fake_ffmpeg(dir.path(), c.script),
                        .list_dir = dir / "tmp",
                        .segments = {{dir / "seg.ts", 1}},
                        .length_secs = 1,
                        .output = *output,
                        .clock = SystemClock::instance()};
        write.stall_limit = c.stall_limit;
        auto written = write_clip(write);
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(error_text(written.error()), c.error) << c.what;
        // clip_file_name had put its .part reservation here, so an empty folder means that
        // write_clip removed the reservation as well as any output.
        EXPECT_TRUE(fs::is_empty(dir / "clips")) << c.what;
        // The test doesn't create tmp, and is_empty throws on a path that doesn't exist, so this
        // also relies on write_clip making the folder.
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << c.what;
    }
}

// The sentence names the step; what follows it is the system's own words, never a second sentence.
TEST(ClipWriting, AProgramOrListThatFailsIsToldInTheSystemsWords) {
    testing::TempDir dir;
    // A real segment, because the "copy" cases must get past reading it before they reach the step
    // that fails.
    ASSERT_TRUE(testing::make_hls_run(dir / "buffer", "run", false, 1));
    const fs::path made = dir / "buffer" / "run" / "seg_000000.ts";
    ASSERT_TRUE(fs::exists(made));
    struct Case {
        const char* what;
        fs::path segment;  // a TS segment read in the process, or one only FFmpeg's listing reads
        // Puts a plain file where the list folder belongs, so nothing can be created beneath it
        // and the system answers "Not a directory".
        bool list_dir_is_a_file;
        std::string error;
    } cases[] = {
        {"the copy can't start", made, false, "Can't start FFmpeg: No such file or directory (os error 2)"},
        {"the listing can't start", dir / "gone.ts", false,
         "Can't start FFmpeg: No such file or directory (os error 2)"},
        {"the copy's list can't be written", made, true,
         "Can't write the clip's file list: Not a directory (os error 20)"},
        {"the listing's list can't be written", dir / "gone.ts", true,
         "Can't write the clip's file list: Not a directory (os error 20)"},
    };
    // Each case gets a fresh output folder, while the segment made above is shared and just read.
    for (const auto& c : cases) {
        testing::TempDir out;
        fs::create_directories(out / "clips");
        if (c.list_dir_is_a_file) testing::write_text(out / "tmp", "not a folder");
        auto output = clip_file_name(out / "clips", kMay1, "");
        ASSERT_TRUE(output);
        // This program is missing in all four cases, yet two of them must complain about the list.
        // That fixes the order: the list is written before FFmpeg is started, for the listing and
        // for the copy alike.
        ClipWrite write{.ffmpeg = out / "no-ffmpeg",
                        .list_dir = out / "tmp",
                        .segments = {{c.segment, 1}},
                        .length_secs = 1,
                        .output = *output,
                        .clock = SystemClock::instance()};
        auto written = write_clip(write);
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(error_text(written.error()), c.error) << c.what;
        // The reserved name is given up even when FFmpeg never ran, so a later clip can use it.
        EXPECT_TRUE(fs::is_empty(out / "clips")) << c.what;
    }
}

}  // namespace
}  // namespace tickreel::clips
