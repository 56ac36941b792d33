// Asking an FFmpeg executable about itself: does it run, can it capture windows, its version, its encoders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tickreel::recorder {

// Runs `program` with exactly two arguments (stdin /dev/null, at most 15 s) and returns its standard
// output as text, invalid UTF-8 replaced. Empty when it can't be started; the exit status is not looked at.
std::string command_output(const std::filesystem::path& program, std::string_view a, std::string_view b);

// The text of "-version" output's first line without "ffmpeg version ".
std::string version_text(std::string_view version_output);

// The release number alone of such a text, as the player reads it: "5.1.6" of "5.1.6-0+deb12u1 Copyright
// (c) ...", "6.0" of "n6.0 ..."; a build named otherwise keeps its name ("N-112345-gabcdef"); empty for empty.
std::string short_version(std::string_view version_text);

}  // namespace tickreel::recorder

namespace tickreel::ffmpeg_setup {

// Major and minor of a version text such as "5.1.9-0+deb12u1" or "n6.0"; none for builds named
// otherwise (git snapshots such as "N-112345-g..."), which are taken to be new enough.
std::optional<std::pair<int, int>> parse_version(std::string_view version);

// Nothing when the FFmpeg at `ffmpeg` can record windows, else the reason: "it doesn't run" or
// "it can't capture windows (no x11grab; FFmpeg 5.1 or newer can)". Whether a display is there now is no
// fact about the FFmpeg: a headless start still clips and exports with it.
std::optional<std::string> can_record(const std::filesystem::path& ffmpeg);

}  // namespace tickreel::ffmpeg_setup
