// A small ZIP reader of our own: the central directory, local headers, stored and deflated entries and
// their CRC-32; no ZIP64.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tickreel::zip {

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

inline constexpr std::uint64_t kMaxEntrySize = 1'073'741'824;  // 1 GiB

// The little-endian number at `offset`; the caller has checked the offset against the length.
std::uint16_t read_u16_le(std::string_view bytes, std::size_t offset);
std::uint32_t read_u32_le(std::string_view bytes, std::size_t offset);

// A failure of the ZIP reader: shown as its text.
Error zip_error(std::string text);

// The central directory of the open archive.
Result<std::vector<ZipEntry>> read_directory(int fd);

// Extracts one entry of the open archive to `target` through `temporary` (which is deleted on failure),
// checking its length and CRC-32 before it is flushed and renamed into place with `mode`.
Status extract_entry(int archive_fd, const ZipEntry& entry, const std::filesystem::path& temporary,
                     const std::filesystem::path& target, mode_t mode);

}  // namespace tickreel::zip
