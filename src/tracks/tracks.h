// Sound tracks: turning the track names that clips, exports and shares ask for into sets of sound
// sources, and choosing the recorded sound streams that make up a wanted set. Pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tickreel::tracks {

// A set of sound sources: game 1, discord 2, mic 4.
using AudioSources = std::uint8_t;

inline constexpr AudioSources kGame = 1;
inline constexpr AudioSources kDiscord = 2;
inline constexpr AudioSources kMic = 4;

// A sound source: the name requests use, its bit, and the label sound track titles use.
struct SourceRow {
    std::string_view name;
    AudioSources bit;
    std::string_view label;
};

// The three sources in their fixed order.
inline constexpr std::array<SourceRow, 3> kSources{{
    {"game", kGame, "Game"},
    {"discord", kDiscord, "Discord"},
    {"mic", kMic, "Microphone"},
}};

// The bit of "game", "discord" or "mic" (exact letter case); nothing for any other text.
std::optional<AudioSources> source_bit(std::string_view name);

// The set one requested name stands for: "mix" gives `mixed`, a source name its bit, anything else nothing.
std::optional<AudioSources> next_track_choice(std::string_view name, AudioSources mixed);

// One set per name, in order; "mix" is the union of every other name in the list. Nothing when a name is
// unknown or a set would be empty.
std::optional<std::vector<AudioSources>> parse_selection(std::span<const std::string> names);

// The labels of the set's sources in table order joined by " + " ("Game + Microphone"); bits other
// than the three sources are ignored.
std::string describe_sources(AudioSources set);

// The labels of the sets a run's stream names stand for, in order (the sound tracks' handler names); none
// when the names don't read.
std::vector<std::string> track_labels(std::span<const std::string> stream_names);

struct StreamChoice {
    std::vector<std::size_t> streams;  // ascending
    AudioSources sources = 0;          // their union
};

// The recorded streams (only the first 8 count) that best make up `wanted` without repeating a source
// or adding one that isn't wanted: exact first, then with the game, then more sources, then fewer streams.
StreamChoice choose_streams(std::span<const AudioSources> streams, AudioSources wanted);

}  // namespace tickreel::tracks
