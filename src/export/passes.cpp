/*
 * Builds the argument list for one FFmpeg pass and reads FFmpeg's texts for signs of the NVENC
 * encoder. build_ffmpeg_args lays out input options, inputs, filter graph and output options in
 * that order, because FFmpeg applies an option to the next file named after it. The graph leaves
 * its picture in [v] and an encode's sound in [a], and the -map options take those labels, so
 * graph and maps must change together. The two palette kinds work as a pair: one pass makes the
 * palette image, the other reads it as a second input.
 */
#include "export/passes.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "capture/probes.h"

namespace tickreel::export_ {

namespace {

constexpr unsigned kGifFps = 15;
// Kept in lower case, since is_nvenc_failure lowers the text before it searches.
constexpr std::array<std::string_view, 5> kNvencWords{"nvenc", "cuda", "openencodesession", "no capable devices",
                                                      "initializeencoder"};

std::string three_decimals(double secs) { return fmt::format("{:.3f}", secs); }

// Shared by trim and atrim, so picture and sound are cut to the same window. Offset 1.25 and
// duration 10 give "start=1.250:duration=10.000".
std::string trim_text(const ExportPassSettings& s) {
    return fmt::format("start={}:duration={}", three_decimals(s.offset), three_decimals(s.duration));
}

// trim keeps the old timestamps, so the offset is taken off to make the output begin at 0.
// Subtracting the same number from both streams keeps them in step.
std::string pts_text(const ExportPassSettings& s) { return fmt::format("PTS-{}/TB", three_decimals(s.offset)); }

std::string picture_chain(const ExportPassSettings& s, const ExportPass& pass) {
    std::vector<std::string> pieces;
    // The palette pass decodes keyframes alone. With fps ahead of trim each keyframe is repeated
    // until the next, so a range lying between two keyframes still has frames.
    if (pass.kind == ExportPass::Kind::palette) pieces.push_back(fmt::format("fps={}", kGifFps));
    pieces.push_back("trim=" + trim_text(s));
    pieces.push_back("setpts=" + pts_text(s));
    if (pass.kind == ExportPass::Kind::encode && s.frame_rate) pieces.push_back(fmt::format("fps={}", *s.frame_rate));
    if (pass.kind == ExportPass::Kind::palette_use) pieces.push_back(fmt::format("fps={}", kGifFps));
    if (s.scale) pieces.push_back(fmt::format("scale={}:{}:flags=lanczos", s.width, s.height));
    // Drawn last: setpts has already made time start at 0, and the text lands on the scaled
    // picture instead of being resampled with it.
    if (s.overlay) pieces.push_back("ass=" + *s.overlay);
    return fmt::format("{}", fmt::join(pieces, ","));
}

// Begins with ";" because it is appended to the picture's chain. An empty result means that [a]
// doesn't exist and must not be mapped.
std::string sound_graph(const ExportPassSettings& s) {
    const std::string tail = fmt::format("atrim={},asetpts={}[a]", trim_text(s), pts_text(s));
    switch (s.sound.kind) {
        case TrackChoice::Kind::none:
            return "";
        case TrackChoice::Kind::all:
            return ";[0:a:0]" + tail;
        case TrackChoice::Kind::one:
            // Needs at least one entry in `streams`.
            return fmt::format(";[0:a:{}]{}", s.sound.streams.front(), tail);
        case TrackChoice::Kind::several:
            break;
    }
    std::string graph = ";";
    for (auto index : s.sound.streams) graph += fmt::format("[0:a:{}]", index);
    // With normalize=0 the tracks are summed at their own levels, which can pass full scale, so
    // the limiter holds peaks at 0.97. level=false stops it from raising the result again, and
    // latency=true makes up for its delay, which would put the sound behind the picture. Streams 0
    // and 2 give ";[0:a:0][0:a:2]amix=inputs=2:...".
    return graph + fmt::format(
                       "amix=inputs={}:duration=longest:dropout_transition=0:normalize=0,"
                       "alimiter=limit=0.97:level=false:latency=true,{}",
                       s.sound.streams.size(), tail);
}

std::string filter_graph(const ExportPassSettings& s, const ExportPass& pass) {
    const std::string chain = picture_chain(s, pass);
    switch (pass.kind) {
        case ExportPass::Kind::palette:
            return fmt::format("[0:v:0]{},palettegen=stats_mode=diff[v]", chain);
        case ExportPass::Kind::palette_use:
            return fmt::format("[0:v:0]{}[x];[x][1:v]paletteuse=dither=bayer:bayer_scale=5:diff_mode=rectangle[v]",
                               chain);
        case ExportPass::Kind::encode:
            break;
    }
    return fmt::format("[0:v:0]{}[v]{}", chain, sound_graph(s));
}

void add(std::vector<std::string>& args, std::initializer_list<std::string_view> more) {
    for (auto a : more) args.emplace_back(a);
}

void add_video_encoder(std::vector<std::string>& args, const ExportPassSettings& s, ExportCodec codec) {
    // Without a bitrate the encoders aim at a quality. VP9 takes this way even when a bitrate is
    // set, so the code below the switch handles H.264 alone.
    if (!s.video_kbps || codec == ExportCodec::libvpx_vp9) {
        switch (codec) {
            case ExportCodec::h264_nvenc:
                // "-b:v 0" lifts the default bitrate target, leaving -cq in charge.
                return add(args, {"-c:v", "h264_nvenc", "-preset", "p5", "-tune", "hq", "-rc", "vbr", "-cq", "23",
                                  "-b:v", "0", "-profile:v", "high"});
            case ExportCodec::libx264:
                return add(args, {"-c:v", "libx264", "-preset", "veryfast", "-crf", "21", "-profile:v", "high"});
            case ExportCodec::libvpx_vp9:
                return add(args, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-crf", "34", "-b:v",
                                  "0", "-row-mt", "1"});
        }
    }
    if (codec == ExportCodec::h264_nvenc)
        add(args, {"-c:v", "h264_nvenc", "-preset", "p5", "-tune", "hq", "-rc", "vbr"});
    else
        add(args, {"-c:v", "libx264", "-preset", "veryfast"});
    const std::string rate = fmt::format("{}k", *s.video_kbps);
    // A buffer of one second's worth of bits at a capped rate keeps the file close to bitrate
    // times length.
    add(args, {"-b:v", rate, "-maxrate", rate, "-bufsize", rate, "-profile:v", "high"});
}

void add_sound_encoder(std::vector<std::string>& args, const ExportPassSettings& s, ExportCodec codec) {
    if (codec == ExportCodec::libvpx_vp9) return add(args, {"-c:a", "libopus", "-b:a", "96k"});
    add(args, {"-c:a", "aac", "-b:a", s.video_kbps ? "128k" : "160k"});
    if (s.handler_name) add(args, {"-metadata:s:a:0", "handler_name=" + *s.handler_name});
}

// The test for sound must match sound_graph's `none` case, or [a] is mapped without existing.
void add_encode_args(std::vector<std::string>& args, const ExportPassSettings& s, ExportCodec codec) {
    const bool sound = s.sound.kind != TrackChoice::Kind::none;
    if (sound) add(args, {"-map", "[a]"});
    add_video_encoder(args, s, codec);
    add(args, {"-pix_fmt", "yuv420p"});
    if (sound) add_sound_encoder(args, s, codec);
    if (codec != ExportCodec::libvpx_vp9) add(args, {"-movflags", "+faststart"});
}

}  // namespace

std::vector<std::string> build_ffmpeg_args(const ExportPassSettings& s, const ExportPass& pass,
                                           const std::filesystem::path& list, const std::filesystem::path& output) {
    const std::string threads = std::to_string(s.threads);
    std::vector<std::string> args;
    add(args, {"-hide_banner", "-nostdin", "-nostats", "-v", "error", "-progress", "pipe:1", "-y"});
    // Standing before -i, -t limits how much of the footage is read. The extra half second leaves
    // the exact end to trim: offset 1.25 and duration 10 read 11.750 seconds.
    add(args, {"-filter_complex_threads", threads, "-t", three_decimals(s.offset + s.duration + 0.5)});
    if (pass.kind == ExportPass::Kind::palette) add(args, {"-skip_frame:v", "nokey"});
    add(args, {"-threads", threads});
    // The concat demuxer refuses "concat:" entries in its list unless that protocol is allowed
    // here.
    if (s.fragmented) add(args, {"-protocol_whitelist", "file,concat"});
    // "-safe 0" lets the list hold absolute paths.
    add(args, {"-f", "concat", "-safe", "0", "-i", list.string()});
    // Must follow the footage, since the graph calls the footage input 0 and the palette input 1.
    if (pass.kind == ExportPass::Kind::palette_use) add(args, {"-i", pass.palette.string()});
    add(args, {"-filter_complex", filter_graph(s, pass), "-map", "[v]"});
    switch (pass.kind) {
        case ExportPass::Kind::palette:
            add(args, {"-frames:v", "1", "-update", "1"});
            break;
        case ExportPass::Kind::palette_use:
            add(args, {"-loop", "0"});
            break;
        case ExportPass::Kind::encode:
            add_encode_args(args, s, pass.codec);
            break;
    }
    // The earlier -threads applies to decoding the input, this one to encoding the output.
    add(args, {"-threads", threads, output.string()});
    return args;
}

bool is_nvenc_failure(std::string_view text) {
    const std::string lower = text::lower_full(text);
    return std::any_of(kNvencWords.begin(), kNvencWords.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// Compares whole words, so a longer name that contains "h264_nvenc" doesn't count.
bool nvenc_listed(const std::filesystem::path& ffmpeg) {
    const std::string listed = recorder::command_output(ffmpeg, "-hide_banner", "-encoders");
    std::size_t i = 0;
    std::string word;
    while (i < listed.size()) {
        const char32_t c = text::next_scalar(listed, i);
        if (text::is_white_space(c)) {
            if (word == "h264_nvenc") return true;
            word.clear();
        } else {
            text::append_utf8(word, c);
        }
    }
    // The last word has no white space after it when the output ends without a line break.
    return word == "h264_nvenc";
}

}  // namespace tickreel::export_
