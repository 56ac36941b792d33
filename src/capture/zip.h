// Checking the downloaded FFmpeg archive against the digest built into the program, and taking ffmpeg
// and its licence and read-me files out of it with a small ZIP reader of our own (central directory,
// local headers, stored and deflated entries, CRC-32; no ZIP64).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tickreel::ffmpeg_setup {

// One central directory entry.
struct ZipEntry {
    std::string name;  // invalid UTF-8 replaced
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
};

// An entry to extract and the file name it gets in the target folder.
struct WantedEntry {
    ZipEntry entry;
    std::string target_name;
};

inline constexpr std::uint64_t kMaxEntrySize = 1'073'741'824;  // 1 GiB

// The little-endian number at `offset`; the caller has checked the offset against the length.
std::uint16_t read_u16_le(std::string_view bytes, std::size_t offset);
std::uint32_t read_u32_le(std::string_view bytes, std::size_t offset);

// The text when the bytes are valid UTF-8.
std::optional<std::string> as_utf8(std::optional<std::string_view> bytes);

// A failure of the ZIP reader: shown as its text.
Error zip_error(std::string text);

// The lower-case hexadecimal SHA-256 of a file, read 8 KiB at a time.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Equal digests: same length and the same characters, ASCII case ignored; `expected` is trimmed.
bool same_digest(std::string_view actual, std::string_view expected);

// The central directory of the open archive.
Result<std::vector<ZipEntry>> read_directory(int fd);

// The target file name of an entry that is wanted: ffmpeg itself ("ffmpeg"), or a LICENSE* or
// README* file under its own base name. Folders inside the archive are dropped.
std::optional<std::string> is_wanted_zip_entry(std::string_view entry_name);

// The wanted entries in directory order, ffmpeg moved behind the others.
std::vector<WantedEntry> wanted_entries(const std::vector<ZipEntry>& entries);

// Extracts one entry of the open archive to `target` through `temporary` (which is deleted on failure),
// checking its length and CRC-32 before it is flushed and renamed into place with `mode`.
Status extract_entry(int archive_fd, const ZipEntry& entry, const std::filesystem::path& temporary,
                     const std::filesystem::path& target, mode_t mode);

// Checks the archive's digest, then extracts its wanted entries into `target_folder`: the path of the
// extracted ffmpeg, or the sentence for the user.
Result<std::filesystem::path> verify_and_unpack(const std::filesystem::path& archive,
                                                const std::filesystem::path& target_folder,
                                                std::string_view expected_sha256);

}  // namespace tickreel::ffmpeg_setup
