// The FFmpeg command line of a recording run: sound inputs, the game window through x11grab, the
// encoder, and HLS segments of about 2 s into the run folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11.h"

namespace tickreel::recorder {

// One sound source that runs, in source order (game, discord, mic).
struct SoundInput {
    std::string name;  // "game", "discord" or "mic"
    std::string pipe;  // the FIFO FFmpeg reads it from
    std::uint32_t level = 100;
};

struct CaptureParams {
    std::string display;       // $DISPLAY, x11grab's input
    std::uint64_t window = 0;  // the X window id
    std::uint32_t width = 0;   // the window's client size
    std::uint32_t height = 0;
    std::uint32_t max_width = 0;  // 0: no limit
    std::uint32_t fps = 30;
    std::string encoder;
    std::vector<SoundInput> sound;
    // The part of the window on the screen, in its own coordinates, when not all of it is: only that part
    // can be read.
    std::optional<x11::Rect> grab;
};

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The recorded picture's size: scaled down to the width limit when the window is wider, and always
// even (the encoders take even sizes only), at least 2 high when scaled.
PictureSize output_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width);

// The filter chain of one sound source at `level` percent: nothing at 100.
std::vector<std::string> sound_filters(std::uint32_t level);

// The footage's sound stream names: "mix" and each source with two or more, the source with one.
std::vector<std::string> stream_names(const std::vector<SoundInput>& sound);

// Every argument after the program, in order, run in the run folder.
std::vector<std::string> capture_args(const CaptureParams& params);

// The game window as x11grab's input, with the input options before it; only `grab` of it when given.
std::vector<std::string> window_input_args(const std::string& display, std::uint64_t window, std::uint32_t fps,
                                           const std::optional<x11::Rect>& grab = std::nullopt);

// x11grab's options that read only `grab` of the window; none without it.
std::vector<std::string> grab_area_args(const std::optional<x11::Rect>& grab);

// The filter, with a comma after it, that puts a grabbed part back in its place in a black picture of the
// window's size, so the picture keeps its size while part of the window is off the screen; empty without
// a part.
std::string grab_pad_filter(const std::optional<x11::Rect>& grab, std::uint32_t width, std::uint32_t height);

// A line of FFmpeg's log in plain words where it tells of a window grab that fails: x11grab reports every
// read of a window it can't read (part of it off the screen) as the display's "Permission denied". Other
// lines are given as they are.
inline std::string plain_log_line(std::string_view line) {
    if (line.ends_with(": Permission denied")) {
        return "The game window's picture can't be read: is part of it off the screen?";
    }
    return std::string(line);
}

// The HLS muxer writing segments of about 2 s and live.m3u8 into the working folder, in the form the
// encoder's stream fits.
std::vector<std::string> segment_output_args(std::string_view encoder);

}  // namespace tickreel::recorder
