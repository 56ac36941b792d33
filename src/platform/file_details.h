// Reading files that other programs write: their kind, length and times, and a read-only handle that a
// FIFO or a device named like a data file can't block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tickreel::platform {

struct FileDetails {
    bool regular = false;
    bool folder = false;
    std::uint64_t size = 0;
    std::optional<std::int64_t> born_ms;  // Unix ms; only where the file system records a birth time
    std::int64_t modified_ms = 0;         // Unix ms
};

// The details of `path`, following symbolic links.
Result<FileDetails> file_details(const std::filesystem::path& path);

// `path` opened read-only and without blocking; refused unless it is a regular file.
Result<UniqueFd> open_regular(const std::filesystem::path& path);

// Reads into `out` from `offset`; fewer bytes than asked only at the end of the file.
Result<std::size_t> read_at(int fd, std::uint64_t offset, std::span<char> out);

}  // namespace tickreel::platform
