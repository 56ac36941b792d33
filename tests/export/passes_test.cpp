// The FFmpeg argument lists of an export's passes, and the two tests on FFmpeg's words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/passes.h"

namespace tickreel::export_ {
namespace {

using Args = std::vector<std::string>;

// The 4 threads set here show up three times in the lists below: for the filter graph, for the
// input's decoder and for the output. Fields a test leaves alone keep the defaults of
// ExportPassSettings.
ExportPassSettings settings_at(double offset, double duration) {
    ExportPassSettings s;
    s.offset = offset;
    s.duration = duration;
    s.threads = 4;
    return s;
}

TEST(ExportPasses, AnMp4WithOneSoundStreamAndAnOverlay) {
    // The range runs from 12.5 s to 42.5 s of the footage. The list reads the input for 43.000 s,
    // half a second past that end, and leaves the exact cut to the trim filters.
    auto s = settings_at(12.5, 30);
    s.sound = TrackChoice::all();
    s.handler_name = "Game + Discord";
    s.overlay = "export-3.ass";
    s.scale = true;
    s.width = 1280;
    s.height = 720;
    // The whole list is compared because FFmpeg's order counts: an option applies to the next file
    // named, so -t and the first -threads belong to the input and the last -threads to the output.
    // In the graph, setpts moves the range to start at zero before ass draws, so the overlay's
    // times count from the range's start, and scale comes first so that it is drawn at the output
    // size.
    const Args expected{"-hide_banner",
                        "-nostdin",
                        "-nostats",
                        "-v",
                        "error",
                        "-progress",
                        "pipe:1",
                        "-y",
                        "-filter_complex_threads",
                        "4",
                        "-t",
                        "43.000",
                        "-threads",
                        "4",
                        "-f",
                        "concat",
                        "-safe",
                        "0",
                        "-i",
                        "/tmp/list.txt",
                        "-filter_complex",
                        "[0:v:0]trim=start=12.500:duration=30.000,setpts=PTS-12.500/TB,scale=1280:720:flags=lanczos,"
                        "ass=export-3.ass[v];[0:a:0]atrim=start=12.500:duration=30.000,asetpts=PTS-12.500/TB[a]",
                        "-map",
                        "[v]",
                        "-map",
                        "[a]",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "veryfast",
                        "-crf",
                        "21",
                        "-profile:v",
                        "high",
                        "-pix_fmt",
                        "yuv420p",
                        "-c:a",
                        "aac",
                        "-b:a",
                        "160k",
                        "-metadata:s:a:0",
                        "handler_name=Game + Discord",
                        "-movflags",
                        "+faststart",
                        "-threads",
                        "4",
                        "/out/export-3.mp4"};
    EXPECT_EQ(build_ffmpeg_args(s, ExportPass::encode(ExportCodec::libx264), "/tmp/list.txt", "/out/export-3.mp4"),
              expected);
}

TEST(ExportPasses, SeveralStreamsAreMixedAndLimited) {
    auto s = settings_at(0, 5);
    // Stream numbers become input labels as they are: 1 and 3 give [0:a:1][0:a:3], and amix is
    // told to expect 2 inputs.
    s.sound = TrackChoice::several({1, 3});
    const auto args = build_ffmpeg_args(s, ExportPass::encode(ExportCodec::libx264), "l", "o");
    // find stops at the option, so one step further is its value. This needs the option to be in
    // the list, as a missing one would leave nothing to step onto.
    const auto graph = std::find(args.begin(), args.end(), "-filter_complex") + 1;
    // With normalize=0 amix adds the streams at their own levels, so loud moments can sum past
    // full scale. The limiter after it holds them to 0.97, and the range is cut only once the mix
    // is made.
    EXPECT_EQ(*graph,
              "[0:v:0]trim=start=0.000:duration=5.000,setpts=PTS-0.000/TB[v];[0:a:1][0:a:3]amix=inputs=2:duration="
              "longest:dropout_transition=0:normalize=0,alimiter=limit=0.97:level=false:latency=true,atrim=start=0."
              "000:duration=5.000,asetpts=PTS-0.000/TB[a]");
    auto one = s;
    one.sound = TrackChoice::one(2);
    const auto one_args = build_ffmpeg_args(one, ExportPass::encode(ExportCodec::libx264), "l", "o");
    const auto one_graph = *(std::find(one_args.begin(), one_args.end(), "-filter_complex") + 1);
    // A single stream goes straight into atrim. The semicolon in the searched text shows that the
    // label opens its own chain, with no filter ahead of the cut.
    EXPECT_NE(one_graph.find(";[0:a:2]atrim="), std::string::npos);
    EXPECT_EQ(one_graph.find("amix"), std::string::npos);
}

TEST(ExportPasses, WebmHasOpusAndNoMp4Options) {
    auto s = settings_at(1, 2);
    s.sound = TrackChoice::all();
    s.handler_name = "Game";
    // The bitrate and the handler name are set here although WebM uses neither. The checks below
    // show that they leave no trace in the list.
    s.video_kbps = 900;
    const auto args = build_ffmpeg_args(s, ExportPass::encode(ExportCodec::libvpx_vp9), "l", "o.webm");
    // For libvpx-vp9 a -b:v of 0 together with -crf asks for constant quality, which is why the
    // 900 kbps must not appear here.
    const Args tail{"-map", "[a]",     "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                    "-crf", "34",      "-b:v", "0",          "-row-mt",   "1",        "-pix_fmt",  "yuv420p",
                    "-c:a", "libopus", "-b:a", "96k",        "-threads",  "4",        "o.webm"};
    // Only the end of the list is compared, counted back from its last argument. The cast gives
    // the iterator arithmetic a signed distance, and the list must be at least as long as the
    // tail.
    EXPECT_EQ(Args(args.end() - static_cast<long>(tail.size()), args.end()), tail);
    for (const char* absent : {"-movflags", "-metadata:s:a:0", "-maxrate"})
        EXPECT_EQ(std::find(args.begin(), args.end(), absent), args.end()) << absent;
}

TEST(ExportPasses, TheSmallerCopyCapsItsBitrate) {
    auto s = settings_at(0, 10);
    s.sound = TrackChoice::all();
    // The one number feeds -b:v, -maxrate and -bufsize. A buffer of 1100k holds one second at that
    // rate, so the encoder has little room to exceed it for long.
    s.video_kbps = 1100;
    s.frame_rate = 30;
    // Only the encoder's opening options differ between the two codecs. Everything from -b:v on
    // has to be the same, so the pairs carry just the head.
    for (auto [codec, head] : {std::pair{ExportCodec::libx264, Args{"-c:v", "libx264", "-preset", "veryfast"}},
                               std::pair{ExportCodec::h264_nvenc,
                                         Args{"-c:v", "h264_nvenc", "-preset", "p5", "-tune", "hq", "-rc", "vbr"}}}) {
        Args expected{"-map", "[a]"};
        expected.insert(expected.end(), head.begin(), head.end());
        expected.insert(expected.end(),
                        {"-b:v", "1100k", "-maxrate", "1100k", "-bufsize", "1100k", "-profile:v", "high", "-pix_fmt",
                         "yuv420p", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-threads", "4", "o"});
        const auto args = build_ffmpeg_args(s, ExportPass::encode(codec), "l", "o");
        EXPECT_EQ(Args(args.end() - static_cast<long>(expected.size()), args.end()), expected);
        const auto graph = *(std::find(args.begin(), args.end(), "-filter_complex") + 1);
        // The frame rate is applied after the timestamps are moved to zero and is the last filter
        // before [v].
        EXPECT_NE(graph.find("setpts=PTS-0.000/TB,fps=30[v]"), std::string::npos) << graph;
    }
}

TEST(ExportPasses, TheGifPassesOfFragmentedFootage) {
    auto s = settings_at(2, 30);
    // Fragmented footage adds the protocol whitelist before the input, since FFmpeg refuses a
    // nested protocol that isn't listed.
    s.fragmented = true;
    s.scale = true;
    s.width = 640;
    s.height = 360;
    // This pass decodes key frames only. fps=15 therefore stands before trim: it repeats each key
    // frame until the next, so a range with no key frame inside still has pictures to build the
    // palette from. The result is one image, hence -frames:v 1 and -update 1.
    const Args palette{"-hide_banner",
                       "-nostdin",
                       "-nostats",
                       "-v",
                       "error",
                       "-progress",
                       "pipe:1",
                       "-y",
                       "-filter_complex_threads",
                       "4",
                       "-t",
                       "32.500",
                       "-skip_frame:v",
                       "nokey",
                       "-threads",
                       "4",
                       "-protocol_whitelist",
                       "file,concat",
                       "-f",
                       "concat",
                       "-safe",
                       "0",
                       "-i",
                       "l",
                       "-filter_complex",
                       "[0:v:0]fps=15,trim=start=2.000:duration=30.000,setpts=PTS-2.000/TB,scale=640:360:flags=lanczos,"
                       "palettegen=stats_mode=diff[v]",
                       "-map",
                       "[v]",
                       "-frames:v",
                       "1",
                       "-update",
                       "1",
                       "-threads",
                       "4",
                       "p.png"};
    EXPECT_EQ(build_ffmpeg_args(s, ExportPass::make_palette(), "l", "p.png"), palette);
    // The second pass decodes every frame, so trim can come before fps here. The palette is the
    // second input, which the graph takes as [1:v], and the scaled picture passes through the
    // label [x] to meet it. In the GIF, -loop 0 means repeat without end.
    const Args use{"-hide_banner",
                   "-nostdin",
                   "-nostats",
                   "-v",
                   "error",
                   "-progress",
                   "pipe:1",
                   "-y",
                   "-filter_complex_threads",
                   "4",
                   "-t",
                   "32.500",
                   "-threads",
                   "4",
                   "-protocol_whitelist",
                   "file,concat",
                   "-f",
                   "concat",
                   "-safe",
                   "0",
                   "-i",
                   "l",
                   "-i",
                   "p.png",
                   "-filter_complex",
                   "[0:v:0]trim=start=2.000:duration=30.000,setpts=PTS-2.000/TB,fps=15,scale=640:360:flags=lanczos[x];"
                   "[x][1:v]paletteuse=dither=bayer:bayer_scale=5:diff_mode=rectangle[v]",
                   "-map",
                   "[v]",
                   "-loop",
                   "0",
                   "-threads",
                   "4",
                   "o.gif"};
    // The palette's path travels inside the pass and the output is the last argument, so the file
    // written by the first pass has to be named again here.
    EXPECT_EQ(build_ffmpeg_args(s, ExportPass::use_palette("p.png"), "l", "o.gif"), use);
}

// The answer comes from FFmpeg's error text alone. Case doesn't matter, as the h264_NVENC row
// shows, while a general "Conversion failed!" or an empty text must not count, because neither
// says that the encoder was at fault.
TEST(ExportPasses, NvencFailureWords) {
    struct Case {
        const char* text;
        bool nvenc;
    } cases[] = {{"Cannot load libcuda.so.1", true},
                 {"OpenEncodeSessionEx failed: out of memory", true},
                 {"No capable devices found", true},
                 {"[h264_NVENC @ 0x1] error", true},
                 {"InitializeEncoder failed", true},
                 {"Conversion failed!", false},
                 {"", false}};
    for (const auto& c : cases) EXPECT_EQ(is_nvenc_failure(c.text), c.nvenc) << c.text;
}

}  // namespace
}  // namespace tickreel::export_
