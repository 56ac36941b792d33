/*
 * Checks the FFmpeg command lines that capture_args builds from a CaptureParams, along with the
 * sound filters, stream names and picture size that go into them. The arguments are joined into
 * one text and compared whole or in part, so their order is tested as well as their values. The
 * order matters because FFmpeg applies input options to the next -i and numbers its inputs as they
 * come.
 */
#include "capture/command.h"

#include <gtest/gtest.h>

namespace tickreel::recorder {
namespace {

using Args = std::vector<std::string>;

std::string joined(const Args& args) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

TEST(CaptureArgs, H264IntoMpegTsSegments) {
    // A 2560x1440 window under a width limit of 1920 is scaled to 1920x1080. The key-frame
    // interval equals the frame rate, which makes one second.
    CaptureParams p{":7", 4194310, 2560, 1440, 1920, 30, "libx264", {}};
    EXPECT_EQ(joined(capture_args(p)),
              "-hide_banner -nostats -loglevel info "
              "-thread_queue_size 1024 -f x11grab -framerate 30 -draw_mouse 1 -window_id 4194310 -i :7 "
              "-filter_complex [0:v]scale=1920:1080 "
              "-c:v libx264 -preset veryfast -crf 24 -pix_fmt yuv420p -g 30 "
              "-force_key_frames expr:gte(t,n_forced*1) -f hls -hls_time 2 -hls_list_size 15 "
              "-hls_segment_type mpegts -hls_flags program_date_time+independent_segments+temp_file "
              "-hls_segment_filename seg_%06d.ts live.m3u8");
}

TEST(CaptureArgs, Av1IntoFragmentedMp4Segments) {
    // A limit of 0 means no limit, but the odd 1281x721 still loses a pixel each way. AV1 goes
    // into fMP4 segments, which need the separate init file.
    CaptureParams p{":0", 77, 1281, 721, 0, 60, "libsvtav1", {}};
    EXPECT_EQ(joined(capture_args(p)),
              "-hide_banner -nostats -loglevel info "
              "-thread_queue_size 1024 -f x11grab -framerate 60 -draw_mouse 1 -window_id 77 -i :0 "
              "-filter_complex [0:v]scale=1280:720 "
              "-c:v libsvtav1 -preset 10 -crf 35 -pix_fmt yuv420p -g 60 "
              "-force_key_frames expr:gte(t,n_forced*1) -f hls -hls_time 2 -hls_list_size 15 "
              "-hls_segment_type fmp4 -hls_flags program_date_time+independent_segments+temp_file "
              "-hls_fmp4_init_filename init.mp4 -hls_segment_filename seg_%06d.m4s live.m3u8");
}

TEST(CaptureArgs, KeepTheSoundInputsInFrontOfThePicture) {
    // The two sound inputs take numbers 0 and 1, so the picture is [2:v]. Each source is split,
    // one copy for the mix and one for its own track. The mix is mapped first, and stream_names
    // must list the streams in that same order.
    CaptureParams p{":0", 5, 800, 600, 0, 30, "h264_nvenc", {{"game", "/run/g", 100}, {"mic", "/run/m", 80}}};
    EXPECT_EQ(joined(capture_args(p)),
              "-hide_banner -nostats -loglevel info "
              "-thread_queue_size 1024 -probesize 32 -f f32le -ar 48000 -ac 2 -i /run/g "
              "-thread_queue_size 1024 -probesize 32 -f f32le -ar 48000 -ac 2 -i /run/m "
              "-thread_queue_size 1024 -f x11grab -framerate 30 -draw_mouse 1 -window_id 5 -i :0 "
              "-filter_complex [2:v]scale=800:600 "
              "-c:v h264_nvenc -preset p4 -tune hq -rc vbr -cq 25 -b:v 0 -maxrate 20M -bufsize 40M -g 30 "
              "-filter_complex [0:a]asplit=2[a0][m0];[1:a]volume=0.80,asplit=2[a1][m1];[m0][m1]amix=inputs=2:"
              "duration=longest:dropout_transition=0:normalize=0,alimiter=limit=0.97:level=false:latency=true[mix] "
              "-map [mix] -map [a0] -map [a1] -c:a aac -b:a 128k "
              "-force_key_frames expr:gte(t,n_forced*1) -f hls -hls_time 2 -hls_list_size 15 "
              "-hls_segment_type mpegts -hls_flags program_date_time+independent_segments+temp_file "
              "-hls_segment_filename seg_%06d.ts live.m3u8");
    EXPECT_EQ(stream_names(p.sound), (Args{"mix", "game", "mic"}));
}

TEST(CaptureArgs, UseTheVaapiDeviceAndUpload) {
    CaptureParams p{":0", 5, 800, 600, 0, 30, "h264_vaapi", {}};
    // The VAAPI encoder takes frames from the graphics device, so the filter chain converts to
    // nv12 and uploads them to the device named by -filter_hw_device.
    auto text = joined(capture_args(p));
    EXPECT_NE(text.find("-loglevel info -init_hw_device vaapi=capture:"), std::string::npos);
    EXPECT_NE(text.find("-filter_hw_device capture -thread_queue_size"), std::string::npos);
    EXPECT_NE(text.find("[0:v]scale=800:600,format=nv12,hwupload"), std::string::npos);
}

// Only the part of a window on the screen can be read: x11grab reads that part, and the picture is padded
// back to the window's size so the segments keep it.
TEST(CaptureArgs, GrabThePartOnTheScreenInAPictureOfTheWindowsSize) {
    // The window is 801x600 and its visible part starts at 201,40: 201 + 600 = 801 and 40 + 560 =
    // 600, so the pad restores the full size. Scaling comes after it and makes the width even.
    CaptureParams p{":0", 5, 801, 600, 0, 30, "libx264", {}, x11::Rect{201, 40, 600, 560}};
    auto text = joined(capture_args(p));
    EXPECT_NE(text.find("-window_id 5 -grab_x 201 -grab_y 40 -video_size 600x560 -i :0 "), std::string::npos) << text;
    EXPECT_NE(text.find("-filter_complex [0:v]pad=801:600:201:40,scale=800:600 "), std::string::npos) << text;
}

TEST(SoundArgs, OneSourceMapsItsStreamWithOrWithoutAGraph) {
    auto tail = [](std::uint32_t level) {
        CaptureParams p{":0", 5, 800, 600, 0, 30, "libx264", {{"game", "/p", level}}};
        auto text = joined(capture_args(p));
        // Cuts out what stands between the key-frame interval and -force_key_frames, which is the
        // sound part. The 7 is the length of " -g 30 ".
        return text.substr(text.find(" -g 30 ") + 7, text.find(" -force_key_frames") - text.find(" -g 30 ") - 7);
    };
    EXPECT_EQ(tail(100), "-map 0:a -c:a aac -b:a 128k");
    EXPECT_EQ(tail(80), "-filter_complex [0:a]volume=0.80[a0] -map [a0] -c:a aac -b:a 128k");
    // Above 100 the sound is amplified and could clip, so a limiter follows the volume filter. At
    // exactly 100 neither is needed and the input is mapped directly.
    EXPECT_EQ(tail(120),
              "-filter_complex [0:a]volume=1.20,alimiter=limit=0.97:level=false:latency=true[a0] -map [a0] "
              "-c:a aac -b:a 128k");
    EXPECT_EQ(sound_filters(0), Args{"volume=0.00"});
    EXPECT_EQ(sound_filters(150).front(), "volume=1.50");
}

// Sizes are rounded to even numbers because yuv420p halves both directions. For 5000x3 with a
// limit of 1921, the width becomes 1920 and the height would be 3 * 1920 / 5000 = 1.15, which is
// raised to 2 so that a picture remains.
TEST(OutputSize, IsEvenAndWithinTheWidthLimit) {
    struct Case {
        std::uint32_t w, h, limit;
        PictureSize out;
    };
    for (auto c : {Case{2560, 1440, 1920, {1920, 1080}}, Case{1921, 1081, 1920, {1920, 1080}},
                   Case{1920, 1080, 1920, {1920, 1080}}, Case{1281, 721, 0, {1280, 720}},
                   Case{5000, 3, 1921, {1920, 2}}, Case{3000, 1001, 0, {3000, 1000}}}) {
        EXPECT_EQ(output_size(c.w, c.h, c.limit), c.out) << c.w << "x" << c.h << " limit " << c.limit;
    }
}

}  // namespace
}  // namespace tickreel::recorder
