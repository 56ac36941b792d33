/*
 * Decides whether a file may be offered for sharing, words the refusals, and reads an MP4's length
 * without outside tools. read_file_duration steps from one top-level box to the next by their
 * sizes, loads the payload of the first moov box and hands it to read_movie_duration, which finds
 * the mvhd box inside and has duration_of_mvhd decode it. The bytes come from a file that may be
 * cut short or malformed, so sizes are checked against what is left before they are used, and a
 * failed check gives no duration.
 */
#include "share/checks.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "state/folders/folders.h"

namespace tickreel::share {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1048576;
// Bounds the walk over a file made up of very many tiny boxes.
constexpr std::size_t kMostBoxes = 100'000;
// Bounds the memory that a moov box's stated size can make read_file_duration allocate.
constexpr std::uint64_t kMostMoovBytes = 16'777'216;

// Each byte is widened before the shift: as a plain int, a first byte of 0x80 or more shifted by
// 24 would not fit.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// `box` includes its 8-byte header. Version 0 has 32-bit times, which puts the timescale at body
// offset 12 and the duration at 16, so 8 + 20 = 28 bytes are needed. Version 1 has 64-bit times
// and duration, at 20 and 24, so 8 + 32 = 40 are needed. A timescale of 1000 with a duration of
// 90500 gives 90.5 seconds.
std::optional<double> duration_of_mvhd(std::span<const unsigned char> box) {
    if (box.size() <= 8) return std::nullopt;
    const unsigned char* body = box.data() + 8;
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
    if (body[0] == 1) {
        if (box.size() < 40) return std::nullopt;
        timescale = be32(body + 20);
        duration = be64(body + 24);
    } else {
        if (box.size() < 28) return std::nullopt;
        timescale = be32(body + 12);
        duration = be32(body + 16);
    }
    if (timescale == 0 || duration == 0) return std::nullopt;
    return static_cast<double>(duration) / timescale;
}

// `size` counts the header too, so the payload is size - header bytes long.
struct BoxHead {
    std::uint64_t size = 0;
    std::uint64_t header = 8;
    std::string type;
};

// The top-level box at `offset`, or none where the walk stops.
std::optional<BoxHead> read_box_head(std::ifstream& in, std::uint64_t offset, std::uint64_t file_length) {
    unsigned char head[16] = {};
    // Reading 16 bytes near the end of the file comes up short and sets the fail bit, which would
    // make the next seek fail.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(head), 16);
    const auto got = static_cast<std::uint64_t>(in.gcount());
    if (got < 8) return std::nullopt;
    BoxHead box{be32(head), 8, std::string(reinterpret_cast<const char*>(head + 4), 4)};
    // A size of 0 means the box runs to the end of the file; a size of 1 means that the real size
    // follows the type as 64 bits.
    if (box.size == 0) box.size = file_length - offset;
    if (box.size == 1) {
        if (got < 16) return std::nullopt;
        box.size = be64(head + 8);
        box.header = 16;
    }
    // A box is at least as long as its header, so the walk moves forward each time, and it ends
    // within the file, so the caller's offset can't overflow.
    if (box.size < box.header || box.size > file_length - offset) return std::nullopt;
    return box;
}

}  // namespace

std::expected<CheckedFile, std::string> check_share_path(const fs::path& clips_folder, const fs::path& path) {
    if (text::ascii_lower(path.extension().string()) != ".mp4") {
        return std::unexpected("Only MP4 videos can be shared (a saved clip, or an MP4 export)");
    }
    std::error_code ec;
    // Links are resolved in both paths before they are compared, so a link in the clips folder
    // that leads out of it is refused.
    const fs::path file = fs::canonical(path, ec);
    if (ec) return std::unexpected("That file isn't there any more");
    const fs::path folder = fs::canonical(clips_folder, ec);
    if (ec) return std::unexpected("The clips folder isn't there");
    if (!folders::lexically_within(file, folder)) {
        return std::unexpected("Only clips and exports in the clips folder can be shared");
    }
    const auto status = fs::status(file, ec);
    if (ec) return std::unexpected(fmt::format("Can't read that file: {}", ec.message()));
    // Anything but a regular file counts as size 0 and gets the same sentence as an empty one.
    const auto size = fs::is_regular_file(status) ? fs::file_size(file, ec) : 0;
    if (ec || size == 0) return std::unexpected("That isn't a video file");
    return CheckedFile{path, size};
}

// With a limit of 104857600 bytes, a video one byte larger reads "101 MB" against "at most 100
// MB"; rounding both down would show 100 twice.
std::string word_too_big(std::uint64_t size, std::uint64_t max_bytes) {
    return fmt::format(
        "This video is {} MB; shared clips can be at most {} MB. Save a shorter part of it (or export it smaller) and "
        "share that.",
        size / kMiB + (size % kMiB != 0 ? 1 : 0), max_bytes / kMiB);
}

// 600.2 seconds against a limit of 600 reads "10:01" and "10 minutes". Converting NaN or a huge
// value to an integer is undefined, hence the test for finite values and the cap at 1e18.
std::string word_too_long(double secs, double max_secs) {
    const double whole = std::isfinite(secs) && secs > 0 ? std::ceil(secs) : 0;
    const auto seconds = static_cast<std::uint64_t>(std::min(whole, 1e18));
    return fmt::format(
        "This video is {}:{:02} long; shared clips can be at most {:.0f} minutes. Save a shorter part of it and share "
        "that.",
        seconds / 60, seconds % 60, max_secs / 60);
}

std::optional<double> read_movie_duration(std::span<const unsigned char> bytes) {
    std::size_t at = 0;
    while (bytes.size() - at >= 8) {
        const std::uint64_t size = be32(bytes.data() + at);
        // Unlike at the top level, the sizes 0 and 1 have no special meaning here; both end the
        // search. A size of 0 would otherwise keep `at` in place forever.
        if (size < 8 || size > bytes.size() - at) return std::nullopt;
        if (std::string_view(reinterpret_cast<const char*>(bytes.data() + at + 4), 4) == "mvhd") {
            return duration_of_mvhd(bytes.subspan(at, size));
        }
        at += size;
    }
    return std::nullopt;
}

std::optional<double> read_file_duration(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const auto length = fs::file_size(path, ec);
    if (!in || ec) return std::nullopt;
    std::uint64_t offset = 0;
    // The test on the offset also ensures that length - offset can't wrap in read_box_head.
    for (std::size_t looked = 0; looked < kMostBoxes && offset + 8 <= length; ++looked) {
        const auto box = read_box_head(in, offset, length);
        if (!box) return std::nullopt;
        if (box->type == "moov") {
            const std::uint64_t payload = box->size - box->header;
            if (payload > kMostMoovBytes) return std::nullopt;
            std::vector<unsigned char> bytes(payload);
            in.clear();
            in.seekg(static_cast<std::streamoff>(offset + box->header));
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(payload));
            if (static_cast<std::uint64_t>(in.gcount()) != payload) return std::nullopt;
            return read_movie_duration(bytes);
        }
        offset += box->size;
    }
    return std::nullopt;
}

std::string file_name_of(const fs::path& path) { return text::lossy_utf8(path.filename().string()); }

bool remove_file_if_there(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    return !ec || ec == std::errc::no_such_file_or_directory;
}

}  // namespace tickreel::share
