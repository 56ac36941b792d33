/*
 * Lists a ZIP archive's entries and unpacks one of them to a file. read_directory() finds the end
 * record, checks the directory's bounds and turns its records into ZipEntry values.
 * extract_entry() takes such an entry, locates its data through the local header and streams it
 * through EntryReader in small pieces into a temporary file, which gets its final name only once
 * length and CRC-32 match. Archive reads give pread an explicit offset, so the descriptor's own
 * position is neither used nor moved.
 */
#include "capture/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/text.h"
#include "base/write_all.h"
#include "platform/unique_fd.h"

namespace tickreel::zip {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndLength = 22;
constexpr std::size_t kEntryLength = 46;
constexpr std::size_t kLocalLength = 30;
// The end record may be followed by a comment of up to 65,535 bytes, so it starts within the last
// 22 + 65,535 = 65,557 bytes of the file.
constexpr std::size_t kMaxTail = kEndLength + 65'535;
constexpr std::size_t kPiece = 8192;

// Reads up to `n` bytes at `offset`, fewer only at the end of the file.
Result<std::size_t> read_at(int fd, char* out, std::size_t n, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        // pread may deliver fewer bytes than asked for before the end of the file; only 0 means
        // the end.
        ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(Error::from_errno(errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Here a short read is a failure, so callers can index up to `n` in the result without checking
// its length again.
Result<std::string> read_exact(int fd, std::size_t n, std::uint64_t offset) {
    std::string bytes(n, '\0');
    auto got = read_at(fd, bytes.data(), n, offset);
    if (!got) return fail(got.error());
    if (*got != n) return fail("the file ends too soon");
    return bytes;
}

// `a` is where the record starts in `dir`; the caller has checked that the 46 fixed bytes and the
// name lie inside it.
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
    // The descriptor is borrowed, not closed here, and has to stay open as long as the reader is
    // used.
    EntryReader(int fd, std::uint64_t offset, std::uint64_t length, bool deflated)
        : fd_(fd), offset_(offset), left_(length), deflated_(deflated) {}
    ~EntryReader() {
        if (inflating_) inflateEnd(&z_);
    }
    // A copy would share zlib's decoder state and free it a second time.
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // Up to `n` bytes; 0 at the end of the data.
    Result<std::size_t> read(char* out, std::size_t n) { return deflated_ ? inflate_some(out, n) : read_raw(out, n); }

private:
    Result<std::size_t> read_raw(char* out, std::size_t n) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
        auto got = read_at(fd_, out, want, offset_);
        if (!got) return got;
        offset_ += *got;
        // A short read means the file ends inside the entry. Setting the rest to 0 makes the next
        // call report the end of the data.
        left_ = *got < want ? 0 : left_ - *got;
        return got;
    }

    Result<std::size_t> inflate_some(char* out, std::size_t n) {
        // The decoder is set up at the first read, where a failure can be returned. The flag also
        // tells the destructor whether there is anything to free.
        if (!inflating_) {
            if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return fail("can't start the deflate decoder");
            inflating_ = true;
        }
        while (!ended_) {
            // Refilled only once zlib has used up the last piece: next_in points into in_, so
            // reading earlier would overwrite input not yet decoded.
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
            // The call that reaches the end of the stream may also produce bytes. They are handed
            // out first, and ended_ makes the next read answer 0.
            if (rc == Z_STREAM_END) ended_ = true;
            if (produced > 0) return produced;
            // Input has run out before the stream's end mark. This is passed on as the end of the
            // data and left to copy_checked(), which compares length and CRC-32.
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
    // One byte above the limit, so that an entry unpacking to more than it declares is noticed:
    // the copy stops at 1 GiB + 1 at the latest, and that total can't equal uncompressed_size,
    // which open_entry() holds to 1 GiB.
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
        if (const int err = write_all(out, std::string_view(buffer.data(), *got))) return fail(Error::from_errno(err));
    }
    if (total != entry.uncompressed_size || static_cast<std::uint32_t>(crc) != entry.crc32) {
        return fail(zip_error(fmt::format("{} is damaged", entry.name)));
    }
    // Flushed before the caller renames the file, so that the final name doesn't come to stand for
    // contents that haven't reached the disk.
    if (::fsync(out) != 0) return fail(Error::from_errno(errno));
    return {};
}

// Steps up to the entry's data: refuses what this reader doesn't handle and skips the local header.
Result<std::unique_ptr<EntryReader>> open_entry(int fd, const ZipEntry& e) {
    if (e.flags & 1) return fail(zip_error(fmt::format("{} is encrypted", e.name)));
    // All ones in a 32-bit size field means that the real size is in a ZIP64 field. For the
    // uncompressed size the 1 GiB limit already covers that value.
    if (e.compressed_size == 0xFFFFFFFF || e.uncompressed_size > kMaxEntrySize) {
        return fail(zip_error(fmt::format("{} is too large", e.name)));
    }
    auto local = read_exact(fd, kLocalLength, e.local_header_offset);
    if (!local) return fail(local.error());
    if (read_u32_le(*local, 0) != kLocalSignature) return fail(zip_error(fmt::format("{} is damaged", e.name)));
    // The name and extra lengths come from the local header, since its extra field may differ in
    // length from the directory's. With the header at 1000, a name of 8 and an extra field of 4
    // bytes, the data starts at 1000 + 30 + 8 + 4 = 1042.
    const std::uint64_t data = e.local_header_offset + kLocalLength + read_u16_le(*local, 26) + read_u16_le(*local, 28);
    if (e.method != 0 && e.method != 8) {
        return fail(zip_error(fmt::format("{} uses compression method {}, which isn't supported", e.name, e.method)));
    }
    return std::make_unique<EntryReader>(fd, data, e.compressed_size, e.method == 8);
}

}  // namespace

std::uint16_t read_u16_le(std::string_view b, std::size_t at) {
    // Without the casts a byte from 0x80 up would be negative where char is signed, and its sign
    // bits would spoil the other half.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t read_u32_le(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(read_u16_le(b, at)) | (static_cast<std::uint32_t>(read_u16_le(b, at + 2)) << 16);
}

Error zip_error(std::string text) { return Error(std::move(text)); }

Result<std::vector<ZipEntry>> read_directory(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(Error::from_errno(errno));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length < kEndLength) return fail(zip_error("it isn't a ZIP file"));
    const std::size_t tail_length = static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxTail));
    auto tail = read_exact(fd, tail_length, length - tail_length);
    if (!tail) return fail(tail.error());
    std::optional<std::size_t> end;
    // Searches backwards, so the signature nearest the end of the file wins. The condition lowers
    // p before the body runs: a tail of 100 bytes is tried from 78 down to 0, and each position
    // has the full 22 bytes behind it. The length check above keeps the start value from wrapping.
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
    // The sizes are the archive's word: checked against the file before anything that large is held.
    if (std::uint64_t{dir_offset} + dir_size > length) return fail(zip_error("its directory is cut short"));
    auto dir = read_exact(fd, dir_size, dir_offset);
    if (!dir) return fail(dir.error());
    std::vector<ZipEntry> entries;
    std::size_t a = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        // `a` never exceeds the directory's size, so these subtractions can't wrap.
        if (dir->size() - a < kEntryLength) return fail(zip_error("its directory is cut short"));
        if (read_u32_le(*dir, a) != kEntrySignature) return fail(zip_error("its directory is damaged"));
        const std::size_t n = read_u16_le(*dir, a + 28);
        if (dir->size() - a - kEntryLength < n) return fail(zip_error("its directory is cut short"));
        entries.push_back(entry_at(*dir, a, n));
        // A record is its 46 fixed bytes followed by name, extra field and comment, whose lengths
        // it gives itself.
        a += kEntryLength + n + read_u16_le(*dir, a + 30) + read_u16_le(*dir, a + 32);
        // Keeps the subtraction at the top of the loop valid when the lengths point past the end;
        // a further record is then refused as cut short.
        a = std::min(a, dir->size());
    }
    return entries;
}

Status extract_entry(int archive_fd, const ZipEntry& entry, const fs::path& temporary, const fs::path& target,
                     mode_t mode) {
    auto reader = open_entry(archive_fd, entry);
    if (!reader) return fail(reader.error());
    // Each early return in the lambda leads to the one cleanup below, after `out` has been closed.
    auto copied = [&]() -> Status {
        platform::UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!out) return fail(Error::from_errno(errno));
        // The mode given to open() is narrowed by the umask and ignored when the file already
        // exists; fchmod sets it exactly.
        if (::fchmod(out.get(), mode) != 0) return fail(Error::from_errno(errno));
        if (auto c = copy_checked(**reader, out.get(), entry); !c) return c;
        // Closed by hand because close() can still report a write error, which a destructor
        // couldn't pass on.
        if (::close(out.release()) != 0) return fail(Error::from_errno(errno));
        std::error_code ec;
        // Replaces an existing target in one step, but only within one file system: `temporary`
        // and `target` have to be on the same one.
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

}  // namespace tickreel::zip
