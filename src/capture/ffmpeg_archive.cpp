/*
 * Turns a downloaded ZIP into files on disk, but only once the whole archive hashes to the digest
 * the caller expects. verify_and_unpack drives the rest: sha256_file and same_digest decide
 * whether the archive is read as a ZIP at all, wanted_entries picks and orders what to take out,
 * and each pick is extracted by way of a temporary name. Its failures come back as sentences for
 * the user, and nothing is remembered between calls.
 */
#include "capture/ffmpeg_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/fsutil.h"
#include "base/text.h"
#include "platform/unique_fd.h"
#include "state/core/log.h"

namespace tickreel::ffmpeg_setup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 8192;
constexpr std::string_view kFfmpegName = "ffmpeg";

}  // namespace

Result<std::string> sha256_file(const fs::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(Error::from_errno(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 isn't available");
    std::array<char, kPiece> buffer{};
    for (;;) {
        // A read may deliver less than the buffer holds, so only `got` bytes go into the hash; the
        // end of the file is the read that returns 0.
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
    // Two digits for every byte keep the leading zeros: a byte of 10 becomes "0a", and the 32
    // bytes of a SHA-256 give 64 characters.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

bool same_digest(std::string_view actual, std::string_view expected) {
    expected = text::trim(expected);
    return text::ascii_lower(actual) == text::ascii_lower(expected);
}

std::optional<std::string> is_wanted_zip_entry(std::string_view entry_name) {
    // Both separators count, so "bin/ffmpeg" and "bin\ffmpeg" give "ffmpeg". An entry that ends in
    // a separator, as folders do, leaves an empty base and is turned down below.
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

std::vector<WantedEntry> wanted_entries(const std::vector<zip::ZipEntry>& entries) {
    std::vector<WantedEntry> wanted;
    for (const auto& e : entries) {
        if (auto target = is_wanted_zip_entry(e.name)) wanted.push_back({e, std::move(*target)});
    }
    // ffmpeg goes last, so it is put in place only after the licence and read-me files were
    // extracted. The partition is stable, which keeps those in directory order.
    std::ranges::stable_partition(wanted, [](const WantedEntry& w) { return w.target_name != kFfmpegName; });
    return wanted;
}

Result<fs::path> verify_and_unpack(const fs::path& archive, const fs::path& target_folder,
                                   std::string_view expected_sha256) {
    auto digest = sha256_file(archive);
    if (!digest) return fail(fmt::format("Can't read the download: {}", error_text(digest.error())));
    if (!same_digest(*digest, expected_sha256)) {
        state::write_log_line(
            fmt::format("The FFmpeg download's SHA-256 is {}, not {}", *digest, text::trim(expected_sha256)));
        return fail(
            "The downloaded FFmpeg isn't the expected file (its checksum doesn't match), so it wasn't used. "
            "Try again later.");
    }
    auto unpack_failed = [](const Error& e) { return fail(fmt::format("Couldn't unpack FFmpeg: {}", error_text(e))); };
    platform::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return unpack_failed(Error::from_errno(errno));
    auto entries = zip::read_directory(fd.get());
    if (!entries) return unpack_failed(entries.error());
    auto wanted = wanted_entries(*entries);
    // With ffmpeg sorted to the end, looking at the last entry is enough to know whether there is
    // one. This comes before the loop, so an archive without it leaves no files behind.
    if (wanted.empty() || wanted.back().target_name != kFfmpegName) {
        return fail(fmt::format("Couldn't unpack FFmpeg: the download has no {} in it", kFfmpegName));
    }
    for (const auto& w : wanted) {
        const fs::path target = target_folder / w.target_name;
        const fs::path temporary = target_folder / (w.target_name + ".tmp");
        // ffmpeg needs the execute bits to be run; the texts don't.
        const mode_t mode = w.target_name == kFfmpegName ? 0755 : 0644;
        if (auto done = zip::extract_entry(fd.get(), w.entry, temporary, target, mode); !done) {
            return unpack_failed(done.error());
        }
    }
    (void)fsutil::sync_dir(target_folder);
    return target_folder / kFfmpegName;
}

}  // namespace tickreel::ffmpeg_setup
