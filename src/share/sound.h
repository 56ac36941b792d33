// What a clip's sound holds, per sound stream: from the titles the program wrote into its streams, else
// from the sound tracks its recording run wrote down.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/ffmpeg_setup.h"
#include "state/audio_streams.h"
#include "tracks/tracks.h"

namespace tickreel::share {

using tracks::AudioSources;

// One sound stream as the probe shows it: labelled with its sources, unlabelled, or the recorder's
// mixed sound that may include voices.
struct StreamLabel {
    enum class Kind { labelled, unlabelled, may_hold_voices };
    Kind kind = Kind::unlabelled;
    AudioSources sources = 0;
    bool operator==(const StreamLabel&) const = default;
};

// The sound streams FFmpeg's description of a file shows, or none when it shows no picture stream.
std::optional<std::vector<StreamLabel>> read_stream_labels(std::string_view ffmpeg_output);

// A stream title as a list of source labels ("Game + Discord"); unlabelled when a piece names no source
// or a source comes twice.
StreamLabel label_of_title(std::string_view title);

// Tracks: one set per sound stream. NoVoices: one stream with nothing showing a voice in it. Unknown:
// it can't be told whether or where voices are.
struct SoundKind {
    enum class Kind { tracks, no_voices, unknown };
    Kind kind = Kind::tracks;
    std::vector<AudioSources> tracks;
    bool operator==(const SoundKind&) const = default;
};

// The run a clip was cut from, told by its name ("Tickreel 2026-03-01 20-15-03 …"): the limit in Unix
// milliseconds its run must have started by, or none.
std::optional<std::int64_t> run_limit_of_name(std::string_view file_name);

// The kind from the streams' labels and the sound tracks of the clip's run (none: no run known).
SoundKind decide_sound_kind(const std::vector<StreamLabel>& labels,
                            const std::optional<std::vector<AudioSources>>& run_tracks);

// What a clip's sound check needs: the FFmpeg to probe with, and the runs' sound tracks (null: no run's
// tracks are known).
struct SoundParts {
    std::shared_ptr<const state::FfmpegCell> ffmpeg;
    std::shared_ptr<const state::AudioStreams> audio_streams;

    // The FFmpeg in use, or none while it is unknown.
    std::optional<std::filesystem::path> ffmpeg_path() const { return ffmpeg ? ffmpeg->ffmpeg_path() : std::nullopt; }
};

inline constexpr std::string_view kFfmpegNotReady =
    "The video engine (FFmpeg) isn't ready yet, so the clip's sound can't be checked. Try again once it's set up.";

// Probes the clip and decides its kind, or the sentence why it can't.
std::expected<SoundKind, std::string> check_sound_kind(const SoundParts& parts, const std::filesystem::path& clip);

// The sound check's answer for the viewer: {"voices", "together", "unknown"} as text in that order.
std::string sound_answer_text(const SoundKind& kind);

}  // namespace tickreel::share
