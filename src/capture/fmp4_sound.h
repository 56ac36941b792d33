// The viewer's player takes one sound track: fragmented-MP4 files with several are served with the first
// (for a recording, the mix) and every other kind of track. Nothing on disk changes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "capture/fmp4.h"

namespace tickreel::fmp4 {

// The bytes to serve for a media file read whole from `path`: `bytes` unchanged unless it is an init file
// or an ".m4s" segment (whose init is read beside it) of a movie with two or more sound tracks, and
// unchanged whenever a box can't be read or adjusted.
std::string keep_first_sound_track(const std::filesystem::path& path, std::string bytes);

// False when the file at `path` is served otherwise than it lies on disk (keep_first_sound_track would
// change it): an init file or ".m4s" segment of a movie with two or more sound tracks. Reads the init only.
bool served_as_stored(const std::filesystem::path& path);

// The same over files in memory: `init` is the movie's init file, `file` the init itself or a segment.
// None when `file` stays as it is.
std::optional<std::string> first_sound_track_only(Bytes init, Bytes file, bool file_is_init);

}  // namespace tickreel::fmp4
