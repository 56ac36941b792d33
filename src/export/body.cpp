/*
 * Turns an export plan into an output file by probing the first segment, settling the picture,
 * writing FFmpeg's inputs and running the format's passes. run_export sets the order: the probe
 * feeds the size, the size feeds the overlay script, and the settings are filled before the passes
 * read them. The files made along the way are added to the caller's temp_files before they're
 * written, so a failure partway still leaves them listed. A failed step ends the export with an
 * FfmpegOutcome, apart from an NVENC failure, which can lead to a second run with libx264.
 */
#include "export/body.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/system_text.h"
#include "base/text.h"
#include "buffer/segment_inputs.h"
#include "capture/encoders.h"
#include "platform/spawn.h"
#include "state/core/log.h"
#include "tracks/tracks.h"

namespace tickreel::export_ {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVideoMark = ": Video: ";
constexpr std::string_view kAudioMark = ": Audio: ";
constexpr std::string_view kStreamStart = "Stream #0:";
constexpr std::array<std::string_view, 3> kDefaultNames{"game", "discord", "mic"};
constexpr auto kProbeLimit = std::chrono::seconds(60);

using Outcome = FfmpegOutcome;
using Failure = std::unexpected<FfmpegOutcome>;

// The whole text must be one number, after an optional "+". from_chars stops at the first
// character that isn't a digit, so the check of its end is what refuses "720p"; a value beyond 32
// bits gives none too.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_size_word(std::string_view word) {
    const auto x = word.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto w = read_u32(word.substr(0, x));
    auto h = read_u32(word.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return std::pair{*w, *h};
}

// `at` is where the current character begins and `i` where the next one does, so a word ends
// before the white space and the next begins after it. Runs of white space give no empty words.
// The words are views into `text` and last only as long as it does.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::size_t begin = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t c = text::next_scalar(text, i);
        if (text::is_white_space(c)) {
            if (at > begin) words.push_back(text.substr(begin, at - begin));
            begin = i;
        }
    }
    if (text.size() > begin) words.push_back(text.substr(begin));
    return words;
}

// Pieces are split into words because FFmpeg can put more behind the size, as in "1920x1080 [SAR
// 1:1 DAR 16:9]". A codec tag such as "0x31637661)" isn't taken for a size: its closing bracket
// makes read_u32 refuse it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(std::string_view description) {
    for (auto piece : text::split_trim(description, ',')) {
        for (auto word : words_of(piece)) {
            if (auto size = read_size_word(word)) return size;
        }
    }
    return std::nullopt;
}

// Takes the piece that ends in " fps", so "59.94 fps" gives 59.94 once those four characters are
// cut. The 0 for no readable rate is replaced by usable_rate when the footage is fitted to the
// share limits.
double frame_rate(std::string_view description) {
    for (auto piece : text::split_trim(description, ',')) {
        if (!piece.ends_with(" fps")) continue;
        const std::string_view number = piece.substr(0, piece.size() - 4);
        double rate = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), rate);
        if (ec == std::errc() && end == number.data() + number.size()) return rate;
    }
    return 0;
}

std::uint32_t even(std::uint32_t x) { return x & ~1u; }

std::optional<std::uint32_t> width_limit(ExportFormat format) {
    if (format == ExportFormat::webm) return 1920;
    if (format == ExportFormat::gif) return 640;
    return std::nullopt;
}

// From two streams up the first is the mix and doesn't count as a voice: three streams hold two
// voices, while a lone stream is itself the voice.
std::size_t voice_count(std::size_t streams) { return streams < 2 ? streams : streams - 1; }

std::vector<std::string> voice_titles(const std::vector<std::string>& titles) {
    std::vector<std::string> voices;
    for (const auto& t : titles) {
        if (t != "mix") voices.push_back(t);
    }
    return voices;
}

// The union of the chosen streams' sources, when every stream name reads and every chosen stream has one.
std::optional<tracks::AudioSources> chosen_sources(const TrackChoice& choice, const std::vector<std::string>& names) {
    auto masks = tracks::parse_selection(names);
    if (!masks) return std::nullopt;
    std::vector<std::size_t> chosen = choice.streams;
    // A choice of all carries no indices, so stream 0 stands for it: the mix where there is one,
    // else the only stream.
    if (choice.kind == TrackChoice::Kind::all) chosen = {0};
    tracks::AudioSources sources = 0;
    for (auto index : chosen) {
        // There can be fewer names than streams, so an index may lie past the masks.
        if (index >= masks->size()) return std::nullopt;
        sources |= (*masks)[index];
    }
    return sources;
}

Failure failed(std::string text) { return Failure(Outcome::failed(std::move(text))); }

// A clean working folder: made when missing, emptied of an earlier export's files.
Status prepare_folders(const fs::path& tmp_dir, const fs::path& working) {
    std::error_code ec;
    fs::create_directories(tmp_dir, ec);
    const auto cant_write = [&](const std::error_code& why) {
        return fail(fmt::format("Can't write to {}: {}", working.string(), os_error_text(why.value())));
    };
    // create_directories also returns false for a folder that already exists, so the error code
    // decides and not the result.
    if (fs::create_directories(working, ec); ec) return cant_write(ec);
    fs::directory_iterator it(working, ec);
    if (ec) return cant_write(ec);
    for (const auto& entry : it) {
        std::error_code ignored;
        // Subfolders stay, and a file that can't be removed doesn't stop the export.
        if (!entry.is_directory(ignored)) fs::remove(entry.path(), ignored);
    }
    return {};
}

// The bitrate and the frame rate are set only for the smaller copy, and the frame rate only when
// it's lowered.
struct Picture {
    OutputSize size;
    std::optional<std::uint32_t> kbps;
    std::optional<std::uint32_t> frame_rate;
};

std::expected<Picture, std::string> choose_picture(const ExportParts& parts, const ExportPlan& plan,
                                                   const StreamProbe& probe) {
    if (plan.format != ExportFormat::small)
        return Picture{output_size(plan.format, probe.width, probe.height), std::nullopt, std::nullopt};
    // Without share services the defaults of ShareLimits apply: 104857600 bytes and 1800 seconds.
    const ShareLimits limits = parts.share ? parts.share->get_share_limits() : ShareLimits{};
    const auto fit = fit_to_share_limits(probe.width, probe.height, probe.frame_rate, plan.duration,
                                         probe.sound_streams > 0, limits);
    if (!fit.fits) return std::unexpected(too_big_to_share(fit.longest_secs));
    return Picture{{fit.width, fit.height}, fit.kbps, fit.frame_rate};
}

// The result has three forms: an error when the script couldn't be written, an empty optional when
// the export goes without an overlay, and otherwise the script's file name. It's the name without
// its folder; the script lies in tmp_dir, which the runner is given separately.
std::expected<std::optional<std::string>, std::string> write_overlay(const ExportParts& parts, const ExportPlan& plan,
                                                                     const OutputSize& size, const fs::path& tmp_dir,
                                                                     std::vector<fs::path>& temp_files) {
    if (!plan.overlay.any() || !parts.overlay) return std::nullopt;
    const fs::path script = tmp_dir / fmt::format("export-{}.ass", plan.id);
    temp_files.push_back(script);
    const OverlayJob job{plan, script, size.width, size.height};
    auto written = overlay::write_export_overlay(*parts.overlay, job);
    if (!written) return std::unexpected(system_text(written.error()));
    if (!*written) return std::nullopt;
    return script.filename().string();
}

Status write_concat_list(const ExportPlan& plan, const fs::path& list) {
    std::string text;
    for (const auto& s : plan.segments) text += buffer::concat_list_entry(s.path, s.duration, true);
    return fsutil::write_atomic(list, text);
}

// One ".m4s" segment among the others is enough to mark the whole export as fragmented.
bool any_fragmented(const ExportPlan& plan) {
    return std::any_of(plan.segments.begin(), plan.segments.end(),
                       [](const ExportSegment& s) { return s.path.extension() == ".m4s"; });
}

void add_sound(ExportPassSettings& settings, const ExportPlan& plan, const StreamProbe& probe) {
    if (plan.format == ExportFormat::gif) return;
    // The names must stay in stream order, because pick_audio_tracks answers with positions in
    // this list and those are used as stream indices.
    const auto names = sound_stream_names(probe.sound_streams, plan.audio_sources);
    settings.sound = pick_audio_tracks(names, plan.audio);
    settings.handler_name = sound_handler_name(settings.sound, probe.sound_streams, plan.audio_sources);
}

void log_smaller_copy(const ExportPassSettings& s) {
    const std::string rate = s.frame_rate ? fmt::format(", {} fps", *s.frame_rate) : "";
    state::write_log_line(
        fmt::format("Smaller copy: {}x{}{} at {} kbit/s", s.width, s.height, rate, s.video_kbps.value_or(0)));
}

// The recorder's test encode in this run found NVIDIA's encoder failing: an export's attempt would fail the
// same way, after FFmpeg has opened the footage and the overlay.
bool recorder_found_nvenc_failing() {
    const auto results = encoders::test_results();
    // No result for h264_nvenc counts as not failing, so NVENC can still be tried before the
    // recorder has tested it.
    return std::any_of(results.begin(), results.end(),
                       [](const auto& result) { return result.first == "h264_nvenc" && !result.second.passed; });
}

// An MP4 through NVIDIA's encoder while it hasn't failed twice in a row (nor in the recorder's test), else (or
// after it failed here) through libx264.
Outcome run_h264(const PassContext& context) {
    Exports* exports = context.runner.exports;
    // The order matters: a missing Exports or a failed test by the recorder ends the condition
    // before FFmpeg is asked for its encoders. Without an Exports there is no failure count to
    // consult, and the export goes straight to libx264.
    const bool try_nvenc = exports && !recorder_found_nvenc_failing() &&
                           exports->nvenc_listed([&] { return nvenc_listed(context.runner.ffmpeg); }) &&
                           exports->nvenc_failures.load() < 2;
    if (!try_nvenc) return run_ffmpeg_pass(context, ExportPass::encode(ExportCodec::libx264), 0, 1);
    auto hardware = run_ffmpeg_pass(context, ExportPass::encode(ExportCodec::h264_nvenc), 0, 1);
    // A success clears the count, so only failures in a row add up: a failure, a success and a
    // failure leave it at 1, and NVENC is tried again.
    if (hardware.kind == Outcome::Kind::done) exports->nvenc_failures = 0;
    // A failure after progress began switches encoders only when its text points to NVENC. Every
    // other end, success included, goes back to the caller unchanged.
    const bool switch_over = hardware.kind == Outcome::Kind::failed_before_progress ||
                             (hardware.kind == Outcome::Kind::failed && is_nvenc_failure(hardware.text));
    if (!switch_over) return hardware;
    state::write_log_line(fmt::format("NVENC can't export here ({}); using libx264", hardware.text));
    exports->nvenc_failures.fetch_add(1);
    // The second run reports its progress from 0 again, so the percentage reached by the first is
    // cleared before it starts.
    exports->reset_job_percent(context.plan.id);
    return run_ffmpeg_pass(context, ExportPass::encode(ExportCodec::libx264), 0, 1);
}

Outcome run_gif(const PassContext& context) {
    const fs::path palette = context.runner.tmp_dir / fmt::format("export-{}-palette.png", context.plan.id);
    context.temp_files.push_back(palette);
    const auto args = build_ffmpeg_args(context.settings, ExportPass::make_palette(), context.list, palette);
    // The palette pass covers the first tenth of the progress and the GIF itself the rest: a start
    // of 0.1 and a span of 0.9 end at 1.
    auto first = run_ffmpeg(context.runner, context.plan, args, 0, 0.1, context.cancel, false, context.plan.duration);
    if (!first.ok()) return first;
    std::error_code ec;
    // FFmpeg can end well without having written the picture, and the second pass needs it as an
    // input.
    if (!fs::exists(palette, ec)) return Outcome::failed("FFmpeg made no palette for the GIF");
    return run_ffmpeg_pass(context, ExportPass::use_palette(palette), 0.1, 0.9);
}

}  // namespace

std::optional<StreamProbe> read_stream_probe(std::string_view output) {
    std::optional<std::string_view> description;
    unsigned sound = 0;
    for (auto line : text::split_trim(output, '\n')) {
        if (!line.starts_with(kStreamStart)) continue;
        // The first video stream describes the picture and later ones are passed over, while every
        // line with an audio mark adds to the sound count.
        if (const auto at = line.find(kVideoMark); at != std::string_view::npos && !description)
            description = line.substr(at + kVideoMark.size());
        if (line.find(kAudioMark) != std::string_view::npos) ++sound;
    }
    if (!description) return std::nullopt;
    const auto size = picture_size(*description);
    // A zero width must not get through, because output_size and the share fitting divide by it.
    if (!size || size->first == 0 || size->second == 0) return std::nullopt;
    return StreamProbe{frame_rate(*description), sound, size->first, size->second};
}

std::optional<StreamProbe> probe_streams(const fs::path& ffmpeg, const fs::path& segment) {
    platform::SpawnOptions options;
    // FFmpeg is given an input and no output, so it prints the streams to its error output and
    // then ends with an error of its own. That's why the exit status isn't looked at and only the
    // text is read.
    options.argv = {ffmpeg.string(), "-hide_banner", "-i", buffer::segment_input(segment)};
    auto ran = platform::run(options, {.time_limit = kProbeLimit});
    if (!ran) return std::nullopt;
    return read_stream_probe(text::lossy_utf8(ran->err));
}

std::vector<std::string> sound_stream_names(std::size_t streams,
                                            const std::optional<std::vector<std::string>>& titles) {
    const std::size_t voices = voice_count(streams);
    std::vector<std::string> names;
    if (titles) names = voice_titles(*titles);
    // Titles whose count doesn't match the voices are dropped as a whole, since there's no telling
    // which stream each belongs to. Three streams without usable titles become "mix", "game" and
    // "discord".
    if (names.size() != voices) {
        names.clear();
        for (std::size_t i = 0; i < std::min(voices, kDefaultNames.size()); ++i) names.emplace_back(kDefaultNames[i]);
    }
    if (streams >= 2) names.insert(names.begin(), "mix");
    return names;
}

std::optional<std::string> sound_handler_name(const TrackChoice& choice, std::size_t streams,
                                              const std::optional<std::vector<std::string>>& titles) {
    if (choice.kind == TrackChoice::Kind::none) return std::nullopt;
    // The names in stream order, the mix first, however the titles came: a stream's label is its own.
    if (titles && voice_titles(*titles).size() == voice_count(streams)) {
        // When a name doesn't read or an index has no name, this falls through to the general
        // label below, which covers two or more streams; a single stream then gets no label.
        if (auto sources = chosen_sources(choice, sound_stream_names(streams, titles)))
            return tracks::describe_sources(*sources);
    }
    if (streams >= 2) return "Sound (may include voices)";
    return std::nullopt;
}

OutputSize output_size(ExportFormat format, std::uint32_t width, std::uint32_t height) {
    const auto limit = width_limit(format);
    if (!limit || *limit >= width) return {even(width), even(height)};
    // Adding half the width rounds to the nearest line, and 64 bits keep the product from
    // overflowing. For WebM, 3440x1440 gives (1440 * 1920 + 1720) / 3440 = 804, so 1920x804. The
    // floor of 2 keeps a very flat picture from ending at height 0.
    const std::uint64_t h = (static_cast<std::uint64_t>(height) * *limit + width / 2) / width;
    return {*limit, std::max<std::uint32_t>(even(static_cast<std::uint32_t>(h)), 2)};
}

unsigned export_threads() {
    const unsigned processors = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count isn't known. Otherwise 12 processors give 6
    // threads, and 64 give 16 rather than 32.
    if (processors == 0) return 2;
    return std::clamp(processors / 2, 2u, 16u);
}

// `start` and `span` place this pass within the export's whole progress, so a format with a single
// pass uses 0 and 1. It writes to the export's output file, which is why the palette pass calls
// run_ffmpeg itself.
FfmpegOutcome run_ffmpeg_pass(const PassContext& context, const ExportPass& pass, double start, double span) {
    const auto args = build_ffmpeg_args(context.settings, pass, context.list, context.output);
    const bool has_sound = context.settings.sound.kind != TrackChoice::Kind::none;
    return run_ffmpeg(context.runner, context.plan, args, start, span, context.cancel, has_sound,
                      context.plan.duration);
}

FfmpegOutcome run_format_passes(const PassContext& context) {
    switch (context.plan.format) {
        case ExportFormat::gif:
            return run_gif(context);
        case ExportFormat::webm:
            return run_ffmpeg_pass(context, ExportPass::encode(ExportCodec::libvpx_vp9), 0, 1);
        case ExportFormat::mp4:
        case ExportFormat::small:
            break;
    }
    return run_h264(context);
}

std::expected<fs::path, FfmpegOutcome> run_export(const ExportParts& parts, const fs::path& ffmpeg,
                                                  const ExportPlan& plan, const std::atomic<bool>& cancel,
                                                  std::vector<fs::path>& temp_files) {
    // The plan must hold at least one segment. Only the first is probed, and its size, frame rate
    // and streams stand for all of them.
    const auto probe = probe_streams(ffmpeg, plan.segments.front().path);
    if (!probe) return failed("FFmpeg can't read this footage");
    auto picture = choose_picture(parts, plan, *probe);
    if (!picture) return failed(std::move(picture.error()));
    const fs::path tmp_dir = parts.state->tmp_dir;
    // This comes after the picture is chosen, so footage too big to share is refused before the
    // working folder is emptied. It must come before the overlay and the list, which are written
    // into the tmp_dir it makes.
    if (auto ready = prepare_folders(tmp_dir, plan.working_folder); !ready) return failed(ready.error().message);
    ExportPassSettings settings;
    auto overlay = write_overlay(parts, plan, picture->size, tmp_dir, temp_files);
    if (!overlay) return failed(std::move(overlay.error()));
    settings.overlay = std::move(*overlay);
    const fs::path list = tmp_dir / fmt::format("export-{}.txt", plan.id);
    temp_files.push_back(list);
    if (auto written = write_concat_list(plan, list); !written) return failed(system_text(written.error()));
    add_sound(settings, plan, *probe);
    settings.video_kbps = picture->kbps;
    settings.frame_rate = picture->frame_rate;
    settings.offset = plan.offset;
    settings.duration = plan.duration;
    settings.threads = export_threads();
    settings.width = picture->size.width;
    settings.height = picture->size.height;
    // Rounding to even sizes counts as scaling too: footage 1367 wide comes out at 1366 and needs
    // the scaler even where no width limit applies.
    settings.scale = picture->size.width != probe->width || picture->size.height != probe->height;
    settings.fragmented = any_fragmented(plan);
    if (plan.format == ExportFormat::small) log_smaller_copy(settings);
    const fs::path output = plan.working_folder / fmt::format("export-{}.{}", plan.id, format_extension(plan.format));
    // The output stays in the list even when the export succeeds, so the list alone doesn't tell
    // leftovers from the result.
    temp_files.push_back(output);
    // An export outside the slot (a share's cut) has no slot's clock: its free-space watch keeps real time.
    const Clock& clock = parts.exports ? parts.exports->clock() : SystemClock::instance();
    RunnerParts runner{ffmpeg, tmp_dir, parts.exports.get(), parts.index.get(), clock};
    // The context holds references to the plan, the settings, the cancel flag and temp_files, so
    // these must outlive the passes.
    const PassContext context{runner, plan, settings, list, output, cancel, temp_files};
    auto outcome = run_format_passes(context);
    if (!outcome.ok()) return std::unexpected(std::move(outcome));
    return output;
}

}  // namespace tickreel::export_
