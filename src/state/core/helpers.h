// Small operations nearly every subsystem uses: the wall clock in Unix milliseconds, the size of a
// regular file, and reading a user-editable text file in any of the usual Unicode encodings.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tickreel::state {

// Why a text file couldn't be read; callers tell a missing file from the rest.
struct TextFileError {
    enum class Kind { not_found, invalid_data, other };
    Kind kind = Kind::other;
    std::string message;  // the system's message, or the invalid-text sentence
};

inline constexpr const char* NOT_UNICODE_TEXT = "it isn't UTF-8 or UTF-16 text; save it as UTF-8";

// The file's text as UTF-8 without a byte-order mark: UTF-16 LE or BE after FF FE or FE FF, UTF-8
// with or without EF BB BF. Anything else is invalid data with the message NOT_UNICODE_TEXT; a name that
// isn't a regular file (a FIFO, a folder) is refused with "not a regular file".
std::expected<std::string, TextFileError> read_text_file(const std::filesystem::path& path);

// Decodes bytes by the same rules as read_text_file; none when they are not Unicode text.
std::optional<std::string> decode_text(std::string_view bytes);

// The system clock (UTC) in whole Unix milliseconds.
std::int64_t now_ms();

// The size of an existing regular file, links followed; none for anything else.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

}  // namespace tickreel::state
