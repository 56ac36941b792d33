// The FFmpeg passes of an export: the argument list of every pass, the two texts tests on FFmpeg's
// words, and whether this FFmpeg offers NVIDIA's encoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/footage_clock.h"

namespace tickreel::export_ {

// What every pass of one export reads.
struct ExportPassSettings {
    std::optional<std::string> overlay;       // the overlay script's bare file name, in FFmpeg's working folder
    std::optional<std::string> handler_name;  // the title of the output's sound stream
    TrackChoice sound;
    std::optional<std::uint32_t> video_kbps;  // the smaller copy's bitrate
    std::optional<std::uint32_t> frame_rate;  // set when the fit lowered it
    double offset = 0;                        // from the start of the first listed segment
    double duration = 0;
    unsigned threads = 2;
    bool scale = false;
    std::uint32_t width = 0;  // even; used when `scale`
    std::uint32_t height = 0;
    bool fragmented = false;  // the footage is fragmented MP4, read through "concat:"
};

enum class ExportCodec { h264_nvenc, libx264, libvpx_vp9 };

struct ExportPass {
    enum class Kind { encode, palette, palette_use };
    Kind kind = Kind::encode;
    ExportCodec codec = ExportCodec::libx264;  // encode
    std::filesystem::path palette;             // palette_use

    static ExportPass encode(ExportCodec codec) { return {Kind::encode, codec, {}}; }
    static ExportPass make_palette() { return {Kind::palette, ExportCodec::libx264, {}}; }
    static ExportPass use_palette(std::filesystem::path palette) {
        return {Kind::palette_use, ExportCodec::libx264, std::move(palette)};
    }
};

// Every argument after the program's name, in order.
std::vector<std::string> build_ffmpeg_args(const ExportPassSettings& settings, const ExportPass& pass,
                                           const std::filesystem::path& list, const std::filesystem::path& output);

// FFmpeg's failure text names the hardware encoder or its driver (any letter case).
bool is_nvenc_failure(std::string_view text);

// FFmpeg's encoder list names "h264_nvenc"; an FFmpeg that can't be run lists nothing.
bool nvenc_listed(const std::filesystem::path& ffmpeg);

}  // namespace tickreel::export_
