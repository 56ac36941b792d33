/*
 * Puts together the FFmpeg arguments that record a window with its sound into HLS segments. The
 * order carries meaning: FFmpeg applies input options to the next -i, and the sound pipes come
 * before the picture, so sound source k is input k and the picture's input number equals the count
 * of sources. The picture's filter and encoder follow, then the sound maps, the key frame rule and
 * the muxer's options with the playlist name at the end.
 */
#include "capture/command.h"

#include <algorithm>

#include <fmt/format.h>

#include "capture/encoders.h"

namespace tickreel::recorder {

namespace {

// level=false stops the limiter from raising the volume again after limiting, and latency=true
// makes up for its look-ahead delay, which would otherwise shift the sound.
constexpr std::string_view kLimiter = "alimiter=limit=0.97:level=false:latency=true";

// Clears the lowest bit, so 803 becomes 802 and 1 becomes 0.
std::uint32_t even_floor(std::uint64_t v) { return static_cast<std::uint32_t>(v & ~std::uint64_t{1}); }

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

void append(std::vector<std::string>& args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
}

// The pipes carry raw samples without a header, so the format, rate and channel count must be
// given before each -i.
void sound_inputs(std::vector<std::string>& args, const std::vector<SoundInput>& sound) {
    for (const auto& s : sound) {
        append(args, {"-thread_queue_size", "1024", "-probesize", "32", "-f", "f32le", "-ar", "48000", "-ac", "2", "-i",
                      s.pipe});
    }
}

void sound_maps(std::vector<std::string>& args, const std::vector<SoundInput>& sound) {
    const std::size_t n = sound.size();
    if (n == 0) return;
    if (n == 1) {
        // A single source at level 100 needs no filter and is mapped directly; at 50 it goes
        // through "[0:a]volume=0.50[a0]".
        auto filters = sound_filters(sound[0].level);
        if (filters.empty()) {
            append(args, {"-map", "0:a"});
        } else {
            append(args, {"-filter_complex", "[0:a]" + joined(filters, ",") + "[a0]", "-map", "[a0]"});
        }
    } else {
        std::vector<std::string> parts;
        std::string mix_inputs;
        for (std::size_t k = 0; k < n; ++k) {
            auto filters = sound_filters(sound[k].level);
            // A filter output can be used only once, so each source is split: one copy for its own
            // track, one for the mix. Source 0 at level 50 gives
            // "[0:a]volume=0.50,asplit=2[a0][m0]".
            filters.emplace_back("asplit=2");
            parts.push_back(fmt::format("[{}:a]{}[a{}][m{}]", k, joined(filters, ","), k, k));
            mix_inputs += fmt::format("[m{}]", k);
        }
        // normalize=0 adds the sources at their full levels instead of dividing them by their
        // number; the sum can pass full scale, so the limiter follows.
        parts.push_back(fmt::format("{}amix=inputs={}:duration=longest:dropout_transition=0:normalize=0,{}[mix]",
                                    mix_inputs, n, kLimiter));
        // The mix is mapped first and then the sources in order, which must stay the order
        // stream_names gives.
        append(args, {"-filter_complex", joined(parts, ";"), "-map", "[mix]"});
        for (std::size_t k = 0; k < n; ++k) append(args, {"-map", fmt::format("[a{}]", k)});
    }
    append(args, {"-c:a", "aac", "-b:a", "128k"});
}

}  // namespace

PictureSize output_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width) {
    if (max_width != 0 && width > max_width) {
        // The product is taken in 64 bits so it can't overflow, and the height rounds down:
        // 3440x1440 with a limit of 1920 gives 803, then 802 after making it even.
        std::uint64_t h = static_cast<std::uint64_t>(height) * max_width / width;
        return {even_floor(max_width), std::max<std::uint32_t>(2, even_floor(h))};
    }
    return {even_floor(width), even_floor(height)};
}

std::vector<std::string> sound_filters(std::uint32_t level) {
    if (level == 100) return {};
    std::vector<std::string> out = {fmt::format("volume={:.2f}", level / 100.0)};
    // Only a gain above 100 percent can push a source past full scale by itself, so lower levels
    // go without the limiter.
    if (level > 100) out.emplace_back(kLimiter);
    return out;
}

std::vector<std::string> stream_names(const std::vector<SoundInput>& sound) {
    std::vector<std::string> out;
    if (sound.size() >= 2) out.emplace_back("mix");
    for (const auto& s : sound) out.push_back(s.name);
    return out;
}

std::vector<std::string> capture_args(const CaptureParams& p) {
    const auto size = output_size(p.width, p.height, p.max_width);
    std::vector<std::string> args = {"-hide_banner", "-nostats", "-loglevel", "info"};
    auto device = encoders::hw_device_args(p.encoder);
    args.insert(args.end(), device.begin(), device.end());
    sound_inputs(args, p.sound);
    // The picture is the last input, so the sound inputs keep the numbers 0..N-1 in their graph.
    auto window = window_input_args(p.display, p.window, p.fps, p.grab);
    args.insert(args.end(), window.begin(), window.end());
    // Nothing but the size and the encoder's upload: the first picture's time comes from x11grab's
    // "start:", so a per-picture log line would cost FFmpeg and its reader for nothing.
    append(args, {"-filter_complex",
                  fmt::format("[{}:v]{}scale={}:{}{}", p.sound.size(), grab_pad_filter(p.grab, p.width, p.height),
                              size.width, size.height, encoders::hw_suffix(p.encoder))});
    auto enc = encoders::encoder_args(p.encoder, p.fps);
    args.insert(args.end(), enc.begin(), enc.end());
    sound_maps(args, p.sound);
    auto keys = encoders::keyframe_args();
    args.insert(args.end(), keys.begin(), keys.end());
    auto segments = segment_output_args(p.encoder);
    args.insert(args.end(), segments.begin(), segments.end());
    return args;
}

std::vector<std::string> window_input_args(const std::string& display, std::uint64_t window, std::uint32_t fps,
                                           const std::optional<x11::Rect>& grab) {
    std::vector<std::string> args = {"-thread_queue_size", "1024",        "-f", "x11grab",    "-framerate",
                                     std::to_string(fps),  "-draw_mouse", "1",  "-window_id", std::to_string(window)};
    auto area = grab_area_args(grab);
    args.insert(args.end(), area.begin(), area.end());
    append(args, {"-i", display});
    return args;
}

std::vector<std::string> grab_area_args(const std::optional<x11::Rect>& grab) {
    if (!grab) return {};
    return {"-grab_x",     std::to_string(grab->x),
            "-grab_y",     std::to_string(grab->y),
            "-video_size", fmt::format("{}x{}", grab->width, grab->height)};
}

// For a 1920x1080 window whose visible part starts at 100,0 this gives "pad=1920:1080:100:0,". It
// has to come before the scaling, because its numbers are in window pixels.
std::string grab_pad_filter(const std::optional<x11::Rect>& grab, std::uint32_t width, std::uint32_t height) {
    if (!grab) return {};
    return fmt::format("pad={}:{}:{}:{},", width, height, grab->x, grab->y);
}

std::vector<std::string> segment_output_args(std::string_view encoder) {
    const bool fmp4 = encoders::uses_fmp4(encoder);
    // The list size limits only the playlist, to 15 segments or about 30 s; older segment files
    // stay on disk, as no delete flag is set. With temp_file a segment gets its final name only
    // once it is complete.
    std::vector<std::string> args = {"-f", "hls", "-hls_time", "2", "-hls_list_size", "15", "-hls_segment_type",
                                     fmp4 ? "fmp4" : "mpegts", "-hls_flags",
                                     "program_date_time+independent_segments+temp_file"};
    // Fragmented MP4 segments can't be decoded without the init file, while MPEG-TS segments carry
    // their own headers.
    if (fmp4) append(args, {"-hls_fmp4_init_filename", "init.mp4"});
    append(args, {"-hls_segment_filename", fmp4 ? "seg_%06d.m4s" : "seg_%06d.ts", "live.m3u8"});
    return args;
}

}  // namespace tickreel::recorder
