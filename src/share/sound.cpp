/*
 * Finds out whether a clip's sound holds voices and whether they can be taken apart.
 * check_sound_kind has FFmpeg describe the file, and LabelReader turns that text into one label
 * per sound stream. The clip's file name gives a time by which its recording run had started,
 * which leads to the tracks noted for that run. decide_sound_kind weighs the labels first and the
 * run's tracks second, and sound_answer_text writes the outcome as JSON. What can't be told
 * becomes `unknown`, not an error.
 */
#include "share/sound.h"

#include <fmt/format.h>

#include "base/system_text.h"
#include "base/text.h"
#include "intake/sources_time.h"
#include "json/writer.h"
#include "platform/spawn.h"

namespace tickreel::share {

namespace {

constexpr std::string_view kMayHoldVoices = "Sound (may include voices)";
constexpr std::string_view kNamePrefix = "Tickreel ";
// File names carry whole seconds, so the limit is moved to the last millisecond of the named
// second.
constexpr std::int64_t kWholeSecondMs = 999;

// Reads FFmpeg's description line by line, following which sound stream the lines belong to.
class LabelReader {
public:
    void line(std::string_view raw) {
        const auto line = text::trim(raw);
        // A stream line is tested first because it starts or ends a sound stream; the lines after
        // it are that stream's metadata until the next stream or file heading.
        if (line.starts_with("Stream #")) return stream_line(line);
        if (line.starts_with("Input #") || line.starts_with("Output #")) {
            in_sound_ = false;
            return;
        }
        if (in_sound_) metadata_line(line);
    }
    // Moves the labels out, so it is called once, on a reader that is done with.
    std::optional<std::vector<StreamLabel>> result() && {
        if (!has_picture_) return std::nullopt;
        return std::move(labels_);
    }

private:
    void stream_line(std::string_view line) {
        if (line.find(": Video: ") != std::string_view::npos) has_picture_ = true;
        // Any other kind of stream switches this off, so a video stream's handler_name isn't taken
        // for the title of the sound stream before it.
        in_sound_ = line.find(": Audio: ") != std::string_view::npos;
        // Added as unlabelled at once, so a stream without a title still keeps its place. It also
        // gives metadata_line a back() to write to.
        if (in_sound_) labels_.push_back({});
    }
    void metadata_line(std::string_view line) {
        const auto colon = line.find(':');
        // Splits at the first colon: "handler_name    : Game + Discord" gives the title "Game +
        // Discord".
        if (colon == std::string_view::npos || text::trim(line.substr(0, colon)) != "handler_name") return;
        labels_.back() = label_of_title(text::trim(line.substr(colon + 1)));
    }

    bool has_picture_ = false;
    bool in_sound_ = false;
    std::vector<StreamLabel> labels_;
};

bool voices_in(const std::vector<AudioSources>& sets) {
    return std::ranges::any_of(sets, [](AudioSources s) { return (s & (tracks::kDiscord | tracks::kMic)) != 0; });
}

bool voices_together(const std::vector<AudioSources>& sets, AudioSources present) {
    const AudioSources voices = present & (tracks::kDiscord | tracks::kMic);
    // Tries each choice of voices to keep, with the game sound when there is some. If
    // choose_streams gives other sources than a choice wants, the voices can't be picked freely.
    // With voice bits 2 and 4, say, the mask is 6: 0, 2, 4 and 6 are tried, while 1, 3 and 5 are
    // skipped.
    for (AudioSources subset = 0; subset <= voices; ++subset) {
        if ((subset & ~voices) != 0) continue;
        const AudioSources wanted = (subset | tracks::kGame) & present;
        if (tracks::choose_streams(sets, wanted).sources != wanted) return true;
    }
    return false;
}

}  // namespace

StreamLabel label_of_title(std::string_view title) {
    // Compared as a whole title before splitting, since it isn't a list of sources.
    if (text::iequals_ascii(title, kMayHoldVoices)) return {StreamLabel::Kind::may_hold_voices, 0};
    AudioSources sources = 0;
    for (auto piece : text::split_trim(title, '+')) {
        const auto found = std::ranges::find_if(
            tracks::kSources, [&](const tracks::SourceRow& s) { return text::iequals_ascii(piece, s.label); });
        // One bad piece voids the whole title: "Game + Game" and a title with an unknown word both
        // come out unlabelled, not partly labelled.
        if (found == tracks::kSources.end() || (sources & found->bit) != 0) return {};
        sources |= found->bit;
    }
    return {StreamLabel::Kind::labelled, sources};
}

std::optional<std::vector<StreamLabel>> read_stream_labels(std::string_view ffmpeg_output) {
    LabelReader reader;
    const std::string output = text::lossy_utf8(ffmpeg_output);
    for (auto line : text::split_trim(output, '\n')) reader.line(line);
    return std::move(reader).result();
}

std::optional<std::int64_t> run_limit_of_name(std::string_view file_name) {
    if (!file_name.starts_with(kNamePrefix)) return std::nullopt;
    const auto stamp = file_name.substr(kNamePrefix.size());
    // The stamp "2026-03-01 20-15-03" is 19 characters with the space at index 10; whatever
    // follows it in the name is ignored.
    if (stamp.size() < 19 || stamp[10] != ' ') return std::nullopt;
    std::string underscored(stamp.substr(0, 19));
    underscored[10] = '_';
    const auto local = sources::read_date_stamp(underscored);
    if (!local) return std::nullopt;
    // Converted twice: the first result, reached from 0, goes into the second call, and the second
    // result is the one used. If either fails, there is no limit.
    const auto guess = sources::local_to_unix_ms(*local, 0);
    const auto at = guess ? sources::local_to_unix_ms(*local, *guess) : std::nullopt;
    if (!at) return std::nullopt;
    // A name stamped 20-15-03 gives 20:15:03.999, so a run that started within that second still
    // counts.
    return *at + kWholeSecondMs;
}

// The order of the tests matters. Titles win when every stream has a source label; one mixed
// stream makes the answer unknown, whatever the run noted. The run's tracks are matched to streams
// by position, so they count just when the numbers agree: two streams and three noted tracks give
// unknown. A single stream with a differing number of noted tracks is unknown if one of them holds
// a voice, else no_voices.
SoundKind decide_sound_kind(const std::vector<StreamLabel>& labels,
                            const std::optional<std::vector<AudioSources>>& run_tracks) {
    using Kind = SoundKind::Kind;
    // A clip without sound is `tracks` with no sets, so it shows no voices and nothing unknown.
    if (labels.empty()) return {Kind::tracks, {}};
    const auto labelled = [](const StreamLabel& l) { return l.kind == StreamLabel::Kind::labelled; };
    if (std::ranges::all_of(labels, labelled)) {
        std::vector<AudioSources> sets;
        for (const auto& l : labels) sets.push_back(l.sources);
        return {Kind::tracks, std::move(sets)};
    }
    const auto mixed = [](const StreamLabel& l) { return l.kind == StreamLabel::Kind::may_hold_voices; };
    if (std::ranges::any_of(labels, mixed)) return {Kind::unknown, {}};
    if (run_tracks && run_tracks->size() == labels.size()) return {Kind::tracks, *run_tracks};
    if (labels.size() > 1) return {Kind::unknown, {}};
    return {run_tracks && voices_in(*run_tracks) ? Kind::unknown : Kind::no_voices, {}};
}

std::expected<SoundKind, std::string> check_sound_kind(const SoundParts& parts, const std::filesystem::path& clip) {
    const auto ffmpeg = parts.ffmpeg_path();
    if (!ffmpeg) return std::unexpected(std::string(kFfmpegNotReady));
    platform::SpawnOptions options;
    // Given no output file, FFmpeg prints its description of the input to the error stream and
    // then ends with an error, so that text is what is judged and not how the run ended.
    options.argv = {ffmpeg->string(), "-hide_banner", "-nostdin", "-i", clip.string()};
    options.below_normal_priority = true;
    options.err = platform::Stdio::pipe();
    const auto ran = platform::run(std::move(options));
    if (!ran) return std::unexpected(fmt::format("Can't start FFmpeg: {}", system_text(ran.error())));
    const auto labels = read_stream_labels(ran->err);
    if (!labels) return std::unexpected("That file can't be read as a video");
    std::optional<std::vector<AudioSources>> run_tracks;
    const auto limit = run_limit_of_name(text::lossy_utf8(clip.filename().string()));
    // A name without a stamp, or no noted run, isn't a failure: run_tracks stays empty and the
    // labels decide alone.
    if (const auto names = limit && parts.audio_streams ? parts.audio_streams->latest_run_by(*limit) : std::nullopt) {
        run_tracks = tracks::parse_selection(*names);
    }
    return decide_sound_kind(*labels, run_tracks);
}

std::string sound_answer_text(const SoundKind& kind) {
    AudioSources present = 0;
    for (auto s : kind.tracks) present |= s;
    const bool is_tracks = kind.kind == SoundKind::Kind::tracks;
    json::TextWriter w;
    w.begin_object();
    w.key("voices");
    w.begin_array();
    // Names come out in the order of kSources and once each, however many streams carry the
    // source; game sound isn't a voice and is left out.
    for (const auto& source : tracks::kSources) {
        if (is_tracks && source.bit != tracks::kGame && (present & source.bit) != 0) w.string(source.name);
    }
    w.end_array();
    w.key("together");
    w.boolean(is_tracks && voices_together(kind.tracks, present));
    w.key("unknown");
    w.boolean(kind.kind == SoundKind::Kind::unknown);
    w.end_object();
    return w.take();
}

}  // namespace tickreel::share
