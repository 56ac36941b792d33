/*
 * Reads small text files whole and turns them into UTF-8, and answers simple questions about time
 * and file size. A read goes from raw bytes, with the file's kind and length checked, to decoding
 * by byte-order mark; each failure on the way becomes a TextFileError whose kind tells a missing
 * file from the others.
 */
#include "state/core/helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

#include "base/clock.h"
#include "base/error.h"
#include "base/fsutil.h"
#include "base/text.h"

namespace tickreel::state {

namespace {

// Bytes larger than any settings or journal file a person would edit.
constexpr std::size_t MAX_TEXT_FILE = 64u << 20;

// Takes the bytes after the mark, two per unit. An odd length or a surrogate without its partner
// refuses the whole text instead of putting in a replacement character.
std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? (b << 8 | a) : (a << 8 | b);
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u < 0xD800 || u > 0xDBFF) {
            text::append_utf8(out, u);
            continue;
        }
        if (i + 2 >= bytes.size()) return std::nullopt;
        const char32_t low = unit(i + 2);
        if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
        // step of i then skips the low half.
        text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
    }
    return out;
}

std::unexpected<TextFileError> read_failure(int errnum) {
    return std::unexpected(TextFileError{errnum == ENOENT ? TextFileError::Kind::not_found : TextFileError::Kind::other,
                                         os_error_text(errnum)});
}

std::expected<std::string, TextFileError> read_bytes(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The kind is
    // then checked on the descriptor, so it concerns the very file that was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return read_failure(errno);
    // A FIFO or a device in the file's place would read as empty (or block, or never end) rather than fail;
    // a folder fails its read as it is.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return std::unexpected(TextFileError{TextFileError::Kind::other, fsutil::kNotRegularFile});
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The size is tested before appending, so out never grows past the limit; a file of
        // exactly 64 MiB still passes. A negative n is caught first, which keeps the cast from
        // turning it into a huge number.
        if (n < 0 || out.size() + static_cast<std::size_t>(n) > MAX_TEXT_FILE) {
            // errno is saved here because close may overwrite it.
            const int err = n < 0 ? errno : EFBIG;
            ::close(fd);
            return read_failure(err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace

std::optional<std::string> decode_text(std::string_view bytes) {
    // UTF-16 is recognised by its mark alone; bytes without one are judged as UTF-8.
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!text::valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

std::expected<std::string, TextFileError> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto text = decode_text(*bytes);
    if (!text) return std::unexpected(TextFileError{TextFileError::Kind::invalid_data, NOT_UNICODE_TEXT});
    return std::move(*text);
}

std::int64_t now_ms() { return SystemClock::instance().wall_ms(); }

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace tickreel::state
