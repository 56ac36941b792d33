// Checking the downloaded FFmpeg archive against the digest built into the program, and taking ffmpeg
// and its licence and read-me files out of it with the ZIP reader.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "capture/zip.h"

namespace tickreel::ffmpeg_setup {

// An entry to extract and the file name it gets in the target folder.
struct WantedEntry {
    zip::ZipEntry entry;
    std::string target_name;
};

// The lower-case hexadecimal SHA-256 of a file, read 8 KiB at a time.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Equal digests: same length and the same characters, ASCII case ignored; `expected` is trimmed.
bool same_digest(std::string_view actual, std::string_view expected);

// The target file name of an entry that is wanted: ffmpeg itself ("ffmpeg"), or a LICENSE* or
// README* file under its own base name. Folders inside the archive are dropped.
std::optional<std::string> is_wanted_zip_entry(std::string_view entry_name);

// The wanted entries in directory order, ffmpeg moved behind the others.
std::vector<WantedEntry> wanted_entries(const std::vector<zip::ZipEntry>& entries);

// Checks the archive's digest, then extracts its wanted entries into `target_folder`: the path of the
// extracted ffmpeg, or the sentence for the user.
Result<std::filesystem::path> verify_and_unpack(const std::filesystem::path& archive,
                                                const std::filesystem::path& target_folder,
                                                std::string_view expected_sha256);

}  // namespace tickreel::ffmpeg_setup
