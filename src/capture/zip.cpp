#include "capture/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/text.h"
#include "platform/unique_fd.h"
#include "state/log.h"

namespace tickreel::ffmpeg_setup {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndLength = 22;
constexpr std::size_t kEntryLength = 46;
constexpr std::size_t kLocalLength = 30;
constexpr std::size_t kMaxTail = kEndLength + 65'535;
constexpr std::size_t kPiece = 8192;
constexpr std::string_view kFfmpegName = "ffmpeg";

// Reads up to `n` bytes at `offset`, fewer only at the end of the file.
Result<std::size_t> read_at(int fd, char* out, std::size_t n, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(Error::from_errno(errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

Result<std::string> read_exact(int fd, std::size_t n, std::uint64_t offset) {
    std::string bytes(n, '\0');
    auto got = read_at(fd, bytes.data(), n, offset);
    if (!got) return fail(got.error());
    if (*got != n) return fail("the file ends too soon");
    return bytes;
}

Status write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail(Error::from_errno(errno));
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return {};
}

ZipEntry entry_at(std::string_view dir, std::size_t a, std::size_t name_length) {
    ZipEntry e;
    e.flags = read_u16_le(dir, a + 8);
    e.method = read_u16_le(dir, a + 10);
    e.crc32 = read_u32_le(dir, a + 16);
    e.compressed_size = read_u32_le(dir, a + 20);
    e.uncompressed_size = read_u32_le(dir, a + 24);
    e.local_header_offset = read_u32_le(dir, a + 42);
    e.name = text::lossy_utf8(dir.substr(a + kEntryLength, name_length));
    return e;
}

// An entry's data as it comes out of the archive: stored bytes as they are, deflated ones through a
// raw inflate (no zlib header). Never reads past the entry's compressed size.
class EntryReader {
public:
    EntryReader(int fd, std::uint64_t offset, std::uint64_t length, bool deflated)
        : fd_(fd), offset_(offset), left_(length), deflated_(deflated) {}
    ~EntryReader() {
        if (inflating_) inflateEnd(&z_);
    }
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // Up to `n` bytes; 0 at the end of the data.
    Result<std::size_t> read(char* out, std::size_t n) {
        return deflated_ ? inflate_some(out, n) : read_raw(out, n);
    }

private:
    Result<std::size_t> read_raw(char* out, std::size_t n) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
        auto got = read_at(fd_, out, want, offset_);
        if (!got) return got;
        offset_ += *got;
        left_ = *got < want ? 0 : left_ - *got;
        return got;
    }

    Result<std::size_t> inflate_some(char* out, std::size_t n) {
        if (!inflating_) {
            if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return fail("can't start the deflate decoder");
            inflating_ = true;
        }
        while (!ended_) {
            if (z_.avail_in == 0 && left_ > 0) {
                auto got = read_raw(in_.data(), in_.size());
                if (!got) return got;
                z_.next_in = reinterpret_cast<Bytef*>(in_.data());
                z_.avail_in = static_cast<uInt>(*got);
            }
            z_.next_out = reinterpret_cast<Bytef*>(out);
            z_.avail_out = static_cast<uInt>(n);
            int rc = ::inflate(&z_, Z_NO_FLUSH);
            std::size_t produced = n - z_.avail_out;
            if (rc == Z_STREAM_END) ended_ = true;
            if (produced > 0) return produced;
            if (rc == Z_BUF_ERROR && z_.avail_in == 0 && left_ == 0) return std::size_t{0};  // cut short
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail("corrupt deflate stream");
        }
        return std::size_t{0};
    }

    int fd_;
    std::uint64_t offset_;
    std::uint64_t left_;
    bool deflated_;
    bool inflating_ = false;
    bool ended_ = false;
    z_stream z_{};
    std::array<char, kPiece> in_{};
};

// Copies the entry into the open temporary file, then checks length and CRC-32 and flushes it.
Status copy_checked(EntryReader& reader, int out, const ZipEntry& entry) {
    constexpr std::uint64_t kLimit = kMaxEntrySize + 1;
    std::array<char, kPiece> buffer{};
    std::uint64_t total = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    while (total < kLimit) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kLimit - total));
        auto got = reader.read(buffer.data(), want);
        if (!got) return fail(zip_error(fmt::format("{} is damaged", entry.name)));
        if (*got == 0) break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(*got));
        total += *got;
        if (auto w = write_all(out, buffer.data(), *got); !w) return w;
    }
    if (total != entry.uncompressed_size || static_cast<std::uint32_t>(crc) != entry.crc32) {
        return fail(zip_error(fmt::format("{} is damaged", entry.name)));
    }
    if (::fsync(out) != 0) return fail(Error::from_errno(errno));
    return {};
}

// Steps up to the entry's data: refuses what this reader doesn't handle and skips the local header.
Result<std::unique_ptr<EntryReader>> open_entry(int fd, const ZipEntry& e) {
    if (e.flags & 1) return fail(zip_error(fmt::format("{} is encrypted", e.name)));
    if (e.compressed_size == 0xFFFFFFFF || e.uncompressed_size > kMaxEntrySize) {
        return fail(zip_error(fmt::format("{} is too large", e.name)));
    }
    auto local = read_exact(fd, kLocalLength, e.local_header_offset);
    if (!local) return fail(local.error());
    if (read_u32_le(*local, 0) != kLocalSignature) return fail(zip_error(fmt::format("{} is damaged", e.name)));
    const std::uint64_t data = e.local_header_offset + kLocalLength + read_u16_le(*local, 26) + read_u16_le(*local, 28);
    if (e.method != 0 && e.method != 8) {
        return fail(zip_error(fmt::format("{} uses compression method {}, which isn't supported", e.name, e.method)));
    }
    return std::make_unique<EntryReader>(fd, data, e.compressed_size, e.method == 8);
}

}  // namespace

std::uint16_t read_u16_le(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t read_u32_le(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(read_u16_le(b, at)) | (static_cast<std::uint32_t>(read_u16_le(b, at + 2)) << 16);
}

std::optional<std::string> as_utf8(std::optional<std::string_view> bytes) {
    if (!bytes || !text::valid_utf8(*bytes)) return std::nullopt;
    return std::string(*bytes);
}

Error zip_error(std::string text) { return Error(std::move(text)); }

Result<std::string> sha256_file(const fs::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(Error::from_errno(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 isn't available");
    std::array<char, kPiece> buffer{};
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(Error::from_errno(errno));
        if (got == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

bool same_digest(std::string_view actual, std::string_view expected) {
    expected = text::trim(expected);
    return text::ascii_lower(actual) == text::ascii_lower(expected);
}

Result<std::vector<ZipEntry>> read_directory(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(Error::from_errno(errno));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length < kEndLength) return fail(zip_error("it isn't a ZIP file"));
    const std::size_t tail_length = static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxTail));
    auto tail = read_exact(fd, tail_length, length - tail_length);
    if (!tail) return fail(tail.error());
    std::optional<std::size_t> end;
    for (std::size_t p = tail_length - kEndLength + 1; p-- > 0;) {
        if (read_u32_le(*tail, p) == kEndSignature) {
            end = p;
            break;
        }
    }
    if (!end) return fail(zip_error("it isn't a ZIP file"));
    const std::uint16_t count = read_u16_le(*tail, *end + 10);
    const std::uint32_t dir_size = read_u32_le(*tail, *end + 12);
    const std::uint32_t dir_offset = read_u32_le(*tail, *end + 16);
    if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
        return fail(zip_error("ZIP64 archives aren't supported"));
    }
    auto dir = read_exact(fd, dir_size, dir_offset);
    if (!dir) return fail(dir.error());
    std::vector<ZipEntry> entries;
    std::size_t a = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (dir->size() - a < kEntryLength) return fail(zip_error("its directory is cut short"));
        if (read_u32_le(*dir, a) != kEntrySignature) return fail(zip_error("its directory is damaged"));
        const std::size_t n = read_u16_le(*dir, a + 28);
        if (dir->size() - a - kEntryLength < n) return fail(zip_error("its directory is cut short"));
        entries.push_back(entry_at(*dir, a, n));
        a += kEntryLength + n + read_u16_le(*dir, a + 30) + read_u16_le(*dir, a + 32);
        a = std::min(a, dir->size());
    }
    return entries;
}

std::optional<std::string> is_wanted_zip_entry(std::string_view entry_name) {
    auto slash = entry_name.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? entry_name : entry_name.substr(slash + 1);
    const bool plain = std::ranges::all_of(base, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
    if (base.empty() || !plain) return std::nullopt;
    const std::string lower = text::ascii_lower(base);
    if (lower == kFfmpegName) return std::string(kFfmpegName);
    if (lower.starts_with("license") || lower.starts_with("readme")) return std::string(base);
    return std::nullopt;
}

std::vector<WantedEntry> wanted_entries(const std::vector<ZipEntry>& entries) {
    std::vector<WantedEntry> wanted;
    for (const auto& e : entries) {
        if (auto target = is_wanted_zip_entry(e.name)) wanted.push_back({e, std::move(*target)});
    }
    std::ranges::stable_partition(wanted, [](const WantedEntry& w) { return w.target_name != kFfmpegName; });
    return wanted;
}

Status extract_entry(int archive_fd, const ZipEntry& entry, const fs::path& temporary, const fs::path& target,
                     mode_t mode) {
    auto reader = open_entry(archive_fd, entry);
    if (!reader) return fail(reader.error());
    auto copied = [&]() -> Status {
        platform::UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!out) return fail(Error::from_errno(errno));
        if (::fchmod(out.get(), mode) != 0) return fail(Error::from_errno(errno));
        if (auto c = copy_checked(**reader, out.get(), entry); !c) return c;
        if (::close(out.release()) != 0) return fail(Error::from_errno(errno));
        std::error_code ec;
        fs::rename(temporary, target, ec);
        if (ec) return fail(Error::from_errno(ec.value()));
        return {};
    }();
    if (!copied) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return copied;
}

Result<fs::path> verify_and_unpack(const fs::path& archive, const fs::path& target_folder,
                                   std::string_view expected_sha256) {
    auto digest = sha256_file(archive);
    if (!digest) return fail(fmt::format("Can't read the download: {}", error_text(digest.error())));
    if (!same_digest(*digest, expected_sha256)) {
        state::write_log_line(fmt::format("The FFmpeg download's SHA-256 is {}, not {}", *digest,
                                          text::trim(expected_sha256)));
        return fail(
            "The downloaded FFmpeg isn't the expected file (its checksum doesn't match), so it wasn't used. "
            "Try again later.");
    }
    auto unpack_failed = [](const Error& e) { return fail(fmt::format("Couldn't unpack FFmpeg: {}", error_text(e))); };
    platform::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return unpack_failed(Error::from_errno(errno));
    auto entries = read_directory(fd.get());
    if (!entries) return unpack_failed(entries.error());
    auto wanted = wanted_entries(*entries);
    if (wanted.empty() || wanted.back().target_name != kFfmpegName) {
        return fail(fmt::format("Couldn't unpack FFmpeg: the download has no {} in it", kFfmpegName));
    }
    for (const auto& w : wanted) {
        const fs::path target = target_folder / w.target_name;
        const fs::path temporary = target_folder / (w.target_name + ".tmp");
        const mode_t mode = w.target_name == kFfmpegName ? 0755 : 0644;
        if (auto done = extract_entry(fd.get(), w.entry, temporary, target, mode); !done) {
            return unpack_failed(done.error());
        }
    }
    (void)fsutil::sync_dir(target_folder);
    return target_folder / kFfmpegName;
}

}  // namespace tickreel::ffmpeg_setup
