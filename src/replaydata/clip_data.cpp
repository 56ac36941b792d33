/*
 * Maps a clip's path to its two stored files, deletes that pair, and reads the side file back to
 * test it against the clip. Both names share one hash, so a clip's data is found again only if its
 * path leads to the same key as when it was written. The test starts from clip_data_path, loads
 * the side file and passes its members through the typed readers, stopping at the first that
 * doesn't fit.
 */
#include "replaydata/clip_data.h"

#include <openssl/evp.h>

#include <array>
#include <limits>

#include "base/fsutil.h"
#include "base/system_text.h"
#include "base/text.h"

namespace tickreel::replaydata {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSideFileCap = 1 << 20;

// Only the folder is resolved, so a clip already deleted keeps its key while its folder exists,
// and a clip that is itself a link isn't followed. If the folder can't be resolved, the path is
// used as given.
fs::path key_path(const fs::path& clip) {
    if (!clip.has_parent_path() || !clip.has_filename()) return clip;
    std::error_code ec;
    fs::path parent = fs::canonical(clip.parent_path(), ec);
    if (ec) return clip;
    return parent / clip.filename();
}

std::string hash_name(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string h;
    for (std::size_t i = 0; i < 16; ++i) {
        h.push_back(kHex[digest[i] >> 4]);
        h.push_back(kHex[digest[i] & 0xf]);
    }
    return h;
}

std::optional<std::uint64_t> size_of_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

std::optional<std::uint64_t> whole_u64(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// The result refers into `object` or to a shared null, so `object` must outlive it.
const nlohmann::json& member_of(const nlohmann::json& object, const char* key) {
    static const nlohmann::json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

}  // namespace

ClipDataPaths clip_data_path(const fs::path& data_folder, const fs::path& clip) {
    const std::string h = hash_name(text::lossy_utf8(key_path(clip).string()));
    const fs::path folder = data_folder / "clip-data";
    return {folder / (h + ".json.gz"), folder / (h + ".json")};
}

void remove_clip_data(const fs::path& data_folder, const fs::path& clip) {
    const auto paths = clip_data_path(data_folder, clip);
    std::error_code ignored;
    // The side file goes first: without it clip_data_lacks_tick_edges answers false, even if the
    // document can't be deleted.
    fs::remove(paths.side, ignored);
    fs::remove(paths.document, ignored);
}

Result<nlohmann::json> read_side_file(const fs::path& side) {
    auto text = fsutil::read_file(side, kSideFileCap);
    if (!text) return fail(system_text(text.error()));
    try {
        return nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

std::optional<std::int64_t> whole_i64(const nlohmann::json& v) {
    // Unsigned comes first because is_number_integer is true for unsigned values too, and reading
    // 2^63 as signed would wrap instead of giving none.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

bool clip_data_lacks_tick_edges(const fs::path& data_folder, const fs::path& clip) {
    auto side = read_side_file(clip_data_path(data_folder, clip).side);
    if (!side) return false;
    // A side file that isn't an object stops here, since member_of gives null for it and none
    // never equals 1.
    if (whole_i64(member_of(*side, "v")) != std::int64_t{1}) return false;
    if (whole_u64(member_of(*side, "bytes")) != size_of_file(clip)) return false;
    if (!whole_i64(member_of(*side, "origin"))) return false;
    if (!member_of(*side, "run").is_string()) return false;
    return !side->contains("tickEdges");
}

}  // namespace tickreel::replaydata
