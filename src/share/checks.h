// Checks of a file offered for sharing: where it lies, how big and how long it is, and the sentences for
// a video over the limits.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tickreel::share {

struct CheckedFile {
    std::filesystem::path path;  // as the caller gave it
    std::uint64_t size = 0;
};

// An MP4 file of at least one byte inside the clips folder (links followed), or the sentence why not.
std::expected<CheckedFile, std::string> check_share_path(const std::filesystem::path& clips_folder,
                                                         const std::filesystem::path& path);

// "This video is {} MB; shared clips can be at most {} MB. …" (the size rounded up, the limit down).
std::string word_too_big(std::uint64_t size, std::uint64_t max_bytes);
// "This video is {}:{:02} long; shared clips can be at most {:.0} minutes. …"
std::string word_too_long(double secs, double max_secs);

// The length in seconds from the movie header among the boxes of `bytes` (a moov box's payload).
std::optional<double> read_movie_duration(std::span<const unsigned char> bytes);

// The length of an MP4 file from the movie header of its first top-level moov box; none when it can't be
// found or read.
std::optional<double> read_file_duration(const std::filesystem::path& path);

// The last part of the path as text, empty when there is none.
std::string file_name_of(const std::filesystem::path& path);

// Deletes the file; true when it is gone afterwards (also when it wasn't there).
bool remove_file_if_there(const std::filesystem::path& path);

}  // namespace tickreel::share
