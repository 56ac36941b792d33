// Readers of what FFmpeg prints and writes while an imported video is prepared: the probe's stream and
// length lines, the showinfo filters' times and the re-mux's playlist. Their input may be steered by the
// share's maker (a stream's metadata), so only FFmpeg's own line shapes count.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "buffer/segment.h"

namespace tickreel::import {

inline constexpr std::string_view cut_failed = "Couldn't cut the video into segments";

// What FFmpeg's probe of import.mp4 says.
struct Probe {
    std::vector<std::string> video, audio;
    std::uint64_t other = 0;
    std::optional<double> secs;
};

// FFmpeg's own "Duration:" and "Stream #0:" lines of its error output; lines at other indents (a stream's
// metadata, which the share's maker wrote) don't count.
Probe read_probe(std::string_view text);
// The codec after `marker` (": Video: " or ": Audio: ") in a stream line.
std::optional<std::string> stream_codec_name(std::string_view line, std::string_view marker);
// The first pts_time of a line the filter itself wrote ("[Parsed_showinfo_…"); none when a value isn't finite.
std::optional<double> parse_pts_times(std::string_view text, std::string_view filter);
// The segments the re-mux's playlist lists, with their sizes read from `folder`.
std::expected<std::vector<buffer::Segment>, std::string> read_hls_durations(std::string_view playlist,
                                                                            const std::filesystem::path& folder,
                                                                            std::string_view run);
// "Couldn't cut the video into segments: {}".
std::string cut_failure(std::string_view why);
std::int64_t ms_of(double secs);

}  // namespace tickreel::import
