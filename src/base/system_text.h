// The system's own words for a failure, for sentences that name the failing step themselves ("Can't make
// the backups folder: Not a directory (os error 20)") rather than repeat the whole chain of causes.
#pragma once

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel {

// The innermost cause alone: for a failed system call, the system's text and its number.
inline std::string system_text(const Error& error) { return error.causes.empty() ? error.message : error.causes.back(); }

// The errno behind a failed system call that the error tells ("… (os error 28)"), or 0.
inline int os_code_of(const Error& error) {
    constexpr std::string_view kMark = "(os error ";
    const std::string text = error_text(error);
    const std::size_t at = text.rfind(kMark);
    if (at == std::string::npos) return 0;
    int code = 0;
    std::from_chars(text.data() + at + kMark.size(), text.data() + text.size(), code);
    return code;
}

// Whether the errno says the drive (or the user's share of it) is full.
inline bool is_drive_full(int os_code) { return os_code == ENOSPC || os_code == EDQUOT; }

// Whether a child program's own words for its failure (FFmpeg's last lines) say the drive filled up: it
// prints the system's text for the errno.
inline bool says_drive_full(std::string_view said) {
    return said.find(std::strerror(ENOSPC)) != std::string_view::npos ||
           said.find(std::strerror(EDQUOT)) != std::string_view::npos;
}

// Why the drive refused to write or delete, in words for the player; none for a failure the drive didn't
// cause (a full drive has sentences of its own).
inline std::optional<std::string_view> drive_refusal_reason(int os_code) {
    switch (os_code) {
        case EACCES:
        case EPERM: return "this program isn't allowed to write there";
        case EROFS: return "that drive can only be read, not written";
        case EIO: return "the drive failed to write (it may be failing, or was unplugged)";
        default: return std::nullopt;
    }
}

}  // namespace tickreel
