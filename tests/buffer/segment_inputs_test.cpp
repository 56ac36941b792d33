/*
 * Checks how a buffer segment's name or path becomes something FFmpeg can read: first the lookup
 * of the init file, then the input string built from it, then the line of a concat list that wraps
 * that input. A .ts segment stands alone, while a .m4s segment needs its init file in front. The
 * last test hands such a list to the real ffmpeg program, so it needs one on the path.
 */
#include "buffer/segment_inputs.h"
#include "buffer/segment_names.h"

#include <gtest/gtest.h>

#include "support/media.h"
#include "support/test_support.h"

namespace tickreel::buffer {
namespace {

TEST(SegmentInputs, FindTheInitFileOfFragmentedMp4Segments) {
    EXPECT_EQ(init_name_for_segment("seg_000012.m4s"), "init.mp4");
    // Whatever stands before `seg_` is carried over to the init name; a .m4s name without a `seg_`
    // part, such as x.m4s below, gets none.
    EXPECT_EQ(init_name_for_segment("clip_seg_000002.m4s"), "clip_init.mp4");
    EXPECT_EQ(init_name_for_segment("seg_000002.ts"), std::nullopt);
    EXPECT_EQ(init_name_for_segment("x.m4s"), std::nullopt);
    EXPECT_EQ(init_path_for_segment("/rec/buffer/17000/abc_seg_000003.m4s"), "/rec/buffer/17000/abc_init.mp4");
    EXPECT_EQ(init_path_for_segment("/rec/seg_1.ts"), std::nullopt);
}

TEST(SegmentInputs, GiveFfmpegTheSegmentWithItsInitFile) {
    EXPECT_EQ(segment_input("/rec/buffer/17000/seg_000004.m4s"),
              "concat:/rec/buffer/17000/init.mp4|/rec/buffer/17000/seg_000004.m4s");
    EXPECT_EQ(segment_input("/rec/a\\b/seg_000004.ts"), "/rec/a\\b/seg_000004.ts");
}

TEST(SegmentInputs, WriteConcatListEntries) {
    // Inside single quotes nothing can be escaped, so the quote is closed, an escaped one is
    // written, and the quoting is opened again.
    EXPECT_EQ(concat_list_entry("/mnt/O'Brien/seg_000001.ts", 2.0, true),
              "file '/mnt/O'\\''Brien/seg_000001.ts'\nduration 2.000000\n");
    EXPECT_EQ(concat_list_entry("/r/seg_000001.ts", 2.0, false), "file '/r/seg_000001.ts'\n");
    // The duration is written here although the flag is false: only the .ts entry above leaves it
    // out.
    EXPECT_EQ(concat_list_entry("/r/seg_000001.m4s", 1.5, false),
              "file 'concat:/r/init.mp4|/r/seg_000001.m4s'\nduration 1.500000\n");
}

TEST(SegmentInputs, FfmpegReadsAListOfSegmentsInAFolderWithABackslashInItsName) {
    testing::TempDir dir;
    const auto buffer = dir.path() / "rec\\ordings'" / "buffer";
    for (const bool fmp4 : {false, true}) {
        SCOPED_TRACE(fmp4 ? "fragmented MP4" : "MPEG-TS");
        const std::string run = fmp4 ? "2000" : "1000";
        ASSERT_TRUE(testing::make_hls_run(buffer, run, fmp4, 2));
        const std::string ext = fmp4 ? ".m4s" : ".ts";
        const auto list = dir.path() / (run + ".txt");
        testing::write_text(list, concat_list_entry(buffer / run / ("seg_000000" + ext), 1.0, true) +
                                      concat_list_entry(buffer / run / ("seg_000001" + ext), 1.0, true));
        // The list holds absolute paths, which need `-safe 0`, and its fragmented MP4 entries open
        // `concat:` inside a file, which needs both protocols allowed.
        EXPECT_EQ(testing::run_program({"ffmpeg", "-v", "error", "-protocol_whitelist", "file,concat", "-f", "concat",
                                        "-safe", "0", "-i", list.string(), "-c", "copy", "-f", "null", "-"}),
                  0)
            << testing::read_text(list);
    }
}

}  // namespace
}  // namespace tickreel::buffer
