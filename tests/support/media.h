// Footage made at test time with FFmpeg's lavfi sources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tickreel::testing {

// Runs a program (argv[0] looked up on PATH) with no input and its output discarded; its exit code, or -1.
int run_program(const std::vector<std::string>& argv);

// ffprobe's "-show_entries `entries`" of a file as CSV lines without their section names; empty when it
// can't be run.
std::string probe_entries(const std::filesystem::path& file, const std::string& entries);

// A finished HLS recording in buffer_dir/run as the recorder writes one (live.m3u8 with program date-times
// and segments of `segment_secs`), MPEG-TS or fragmented MP4, with `sound_tracks` AAC tracks of sine tones
// and the picture in `video_codec`. Whether FFmpeg made it.
// The picture of made footage: a lavfi source at this size and rate (a key frame every second); `source`
// may carry options of its own ("color=c=gray"), `filters` are applied after it, and `encoder` (for example
// the recorder's own arguments) replaces "-c:v" CODEC "-pix_fmt" "yuv420p" "-g" RATE.
struct TestPicture {
    std::string size = "160x120";
    int rate = 10;
    std::string source = "testsrc";
    std::string filters;
    std::vector<std::string> encoder;
};
bool make_hls_run(const std::filesystem::path& buffer_dir, const std::string& run, bool fmp4, int seconds = 4,
                  int sound_tracks = 0, const std::string& video_codec = "libx264", const TestPicture& picture = {},
                  int segment_secs = 1);

// A picture that draws its own number in 11 bars of 16 pixels (176 wide), the lowest bit on the left, black
// or white: plain enough to survive a lossy encoding. Up to 2048 pictures.
TestPicture numbered_picture(int rate);
// The numbers that numbered pictures in a file show, in the order they show.
std::vector<int> picture_numbers(const std::filesystem::path& file);

struct NumberedPicture {
    int number = 0;
    double secs = 0;  // on the segment's own timeline, from the file's start (as a concat list reads it)
    bool key = false;
};
// The numbered pictures of one segment of made footage, an fMP4 segment read behind its init.mp4 (joined
// into a file in `scratch`).
std::vector<NumberedPicture> segment_pictures(const std::filesystem::path& segment,
                                              const std::filesystem::path& scratch);

// A clip of `seconds` with an H.264 picture and one AAC tone per title, each stream titled (its handler
// name) as given; `padding` zero bytes in a "free" box after it make it as big as a test needs.
bool make_titled_clip(const std::filesystem::path& file, const std::vector<std::string>& titles, int seconds = 3,
                      std::size_t padding = 0);

// Moves the program date-times of buffer_dir/run's live.m3u8 so that its footage ends at `end_ms` (Unix ms),
// each segment starting where the one before it ends. Whether the playlist could be rewritten.
bool end_run_at(const std::filesystem::path& buffer_dir, const std::string& run, std::int64_t end_ms);

// The smallest bytes the picture size reader takes as a baseline JPEG of `width` × `height`: start, a frame
// header, filler up to `bytes`, end.
std::string jpeg_of(std::uint32_t width, std::uint32_t height, std::size_t bytes = 64);

}  // namespace tickreel::testing
