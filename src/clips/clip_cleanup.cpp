/*
 * Removes what clips leave behind: unfinished clip files in the clips folder and its "Highlights"
 * subfolder, and replay data whose clip is gone. clean_up_at_start() runs both passes and logs how
 * many clips lost their data. A file that can't be deleted doesn't stop the rest. Unfinished clips
 * and temporary files are recognised by name, not by whether something is still writing them, so
 * this has to run before any clip is being saved.
 */
#include "clips/clip_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/fsutil.h"
#include "json/reader.h"
#include "state/app_state.h"
#include "state/core/log.h"

namespace tickreel::clips {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClipPrefix = "Tickreel ";
constexpr std::string_view kUnfinishedSuffix = ".mp4.part";
constexpr std::string_view kCompressedSuffix = ".json.gz";
constexpr std::string_view kMetadataSuffix = ".json";
constexpr std::size_t kMaxMetadataBytes = 1u << 20;

struct NamedFile {
    std::string stem;
    fs::path path;
};

// The folder's entries in listing order; none when it can't be listed, entries that can't be read left out.
std::vector<fs::directory_entry> list_folder(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // The whole listing is collected before anything is deleted, because it is unspecified whether
    // a directory iterator still shows entries removed during the walk. An error midway ends the
    // walk and keeps what was read so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    return entries;
}

bool is_unfinished_clip(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kClipPrefix) || !name.ends_with(kUnfinishedSuffix)) return false;
    std::error_code ec;
    // symlink_status() doesn't follow links, so a link or a folder with a matching name is left
    // alone, as is an entry whose type can't be read.
    return entry.symlink_status(ec).type() == fs::file_type::regular;
}

void delete_unfinished_clip(const fs::path& file) {
    const std::string name = file.filename().string();
    if (::unlink(file.c_str()) == 0) {
        state::write_log_line(fmt::format("Deleted {}, a clip that wasn't finished when the app last stopped", name));
    } else {
        state::write_log_line(
            fmt::format("Couldn't delete {}, a clip that wasn't finished: {}", name, os_error_text(errno)));
    }
}

// The caller has checked that `name` ends with `suffix`; with a shorter name the subtraction would
// wrap.
std::string without_suffix(const std::string& name, std::string_view suffix) {
    return name.substr(0, name.size() - suffix.size());
}

// Accepts a whole number whether the JSON library holds it as signed or unsigned; negative
// numbers, fractions and other types give none.
std::optional<std::uint64_t> unsigned_value(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// A clip on a drive that isn't plugged in (its folder missing) is not gone.
bool clip_is_gone(const fs::path& metadata_file) {
    auto text = fsutil::read_file(metadata_file, kMaxMetadataBytes);
    // Metadata that can't be read, isn't a JSON object or names no clip counts as gone, so its
    // files are deleted too.
    if (!text) return true;
    auto meta = json::parse(*text, {.duplicates = json::Duplicates::keep_last});
    if (!meta || !meta->is_object()) return true;
    auto clip_it = meta->find("clip");
    if (clip_it == meta->end() || !clip_it->is_string()) return true;
    const fs::path clip = clip_it->get<std::string>();
    std::error_code ec;
    // A bare file name has no parent folder, and "/" is its own parent. Neither tells whether the
    // clip's drive is there, so the data is kept, as it is when the folder is missing.
    if (!clip.has_parent_path() || clip.parent_path() == clip || !fs::is_directory(clip.parent_path(), ec)) {
        return false;
    }
    struct stat st {};
    if (::stat(clip.c_str(), &st) != 0) return true;
    auto bytes_it = meta->find("bytes");
    if (bytes_it == meta->end()) return true;
    auto bytes = unsigned_value(*bytes_it);
    // A file of another size isn't the clip this data belongs to: 1,000 bytes noted against 1,200
    // on disk counts as gone, and so does a size that isn't a whole number.
    return !bytes || *bytes != static_cast<std::uint64_t>(st.st_size);
}

void remove_quietly(const fs::path& file) { (void)::unlink(file.c_str()); }

}  // namespace

void delete_unfinished_clips(const fs::path& folder) {
    for (const auto& entry : list_folder(folder)) {
        if (is_unfinished_clip(entry)) delete_unfinished_clip(entry.path());
    }
}

std::size_t delete_orphaned_clip_data(const fs::path& clip_data) {
    std::vector<NamedFile> compressed;
    std::vector<NamedFile> metadata;
    for (const auto& entry : list_folder(clip_data)) {
        const std::string name = entry.path().filename().string();
        // Temporary files go whatever their stem, and before anything is paired up.
        if (name.ends_with(".tmp")) {
            remove_quietly(entry.path());
        } else if (name.ends_with(kCompressedSuffix)) {
            compressed.push_back({without_suffix(name, kCompressedSuffix), entry.path()});
        } else if (name.ends_with(kMetadataSuffix)) {
            metadata.push_back({without_suffix(name, kMetadataSuffix), entry.path()});
        }
    }
    std::size_t gone = 0;
    for (const auto& meta : metadata) {
        if (!clip_is_gone(meta.path)) continue;
        remove_quietly(meta.path);
        // The compressed half shares the stem: "a.json" takes "a.json.gz" with it. If there is
        // none, the failed unlink is ignored.
        remove_quietly(clip_data / (meta.stem + std::string(kCompressedSuffix)));
        ++gone;
    }
    // Holds the stems of all metadata listed, including those just deleted, whose compressed files
    // were dealt with above. What is left to remove here is a ".json.gz" that had no ".json"
    // beside it; such files aren't part of the returned count.
    std::set<std::string> stems;
    for (const auto& meta : metadata) stems.insert(meta.stem);
    for (const auto& file : compressed) {
        if (!stems.contains(file.stem)) remove_quietly(file.path);
    }
    return gone;
}

void clean_up_at_start(state::AppState& state) {
    const fs::path clips = folders::read_folder(state.clips_dir);
    delete_unfinished_clips(clips);
    delete_unfinished_clips(clips / "Highlights");
    if (const std::size_t gone = delete_orphaned_clip_data(state.data_dir / "clip-data"); gone > 0) {
        state::write_log_line(fmt::format("Deleted the replay data of {} clips that are gone", gone));
    }
}

}  // namespace tickreel::clips
