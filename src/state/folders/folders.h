// Where the program keeps its files, and the rules for the folders the user may choose.
//
// Paths are POSIX: absolute means starting with "/", comparisons are case-sensitive and lexical
// ("." and ".." folded, repeated and trailing "/" ignored); "is within" also sees through symlinks and
// other names of the same folder (same device and inode).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "state/folders/folder_cell.h"

namespace tickreel::folders {

namespace fs = std::filesystem;

// The identity of a file or folder on disk.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct ProbeResult {
    bool links_ok = false;                // a hard link could be made in the folder
    std::optional<fs::path> created_top;  // the topmost folder the probe had to create
};

// ---- Locations

// TICKREEL_DATA when it is a non-empty absolute path, else $XDG_DATA_HOME/tickreel (absolute only),
// else ~/.local/share/tickreel. Nothing is created here.
fs::path data_dir();

// XDG_VIDEOS_DIR (from user-dirs.dirs) or ~/Videos, plus "Tickreel"; with no home folder known,
// `fallback`/Videos/Tickreel.
fs::path default_clips_dir(const fs::path& fallback);

// ---- Path text and comparison

// A folder setting's text to a path: trimmed, quotes removed, normalised, absolute. Errors are the
// user's sentence: "Pick a folder", or "\"{text}\" isn't a full path to a folder (like /mnt/games/Tickreel)".
Result<fs::path> parse_folder(std::string_view text);

// "." dropped, ".." removes the last name (never the root), repeated and trailing "/" folded away.
// No file-system access.
fs::path normalize_lexically(const fs::path& path);

// The form used only for comparing: on Linux, the lexically normal form (letter case counts).
fs::path comparable_path(const fs::path& path);

bool same_path(const fs::path& a, const fs::path& b);

// `path` equals `root` or lies below it, whole name by whole name.
bool lexically_within(const fs::path& path, const fs::path& root);

std::optional<fs::path> nearest_existing(const fs::path& path);

// The nearest existing ancestor with its symlinks resolved, the rest of `path` appended; `path` unchanged
// when nothing of it exists or resolving fails.
fs::path resolve_existing(const fs::path& path);

std::optional<FileIdentity> folder_identity(const fs::path& path);

// Lexically within, or within once symlinks are resolved, or some existing folder at or above `path`
// is the root itself under another name.
bool is_within(const fs::path& path, const fs::path& root);

// `path` is within the recordings folder's "buffer" or "kept".
bool inside_old_recordings(const fs::path& recordings, const fs::path& path);

// ---- Drives and space

// The device of the nearest existing ancestor (st_dev); none when nothing of the path exists.
std::optional<dev_t> volume_of(const fs::path& path);
bool same_volume(const fs::path& a, const fs::path& b);

// Bytes available to this user on the drive of `path`.
std::optional<std::uint64_t> free_bytes(const fs::path& path);

// "1.5 GB" from 1 GiB up, else "1023 MB".
std::string format_size(std::uint64_t bytes);

// Refuses a write of `needed` bytes into `target` when the drive would keep too little free: 1 GiB on
// the recordings drive, 512 MiB elsewhere. Passes when the free space can't be read.
// `noun` names the thing written: "clip", "saved replay", "copy to share", "friend's replay", "export".
Status check_space(const folders::FolderCell& recordings, std::string_view noun, std::uint64_t needed,
                   const fs::path& target);
// The same with the recordings folder given directly.
Status check_space_for(const fs::path& recordings, std::string_view noun, std::uint64_t needed, const fs::path& target);
// The sentence for a write of a `noun` into `target` that the drive ran out of room for while it was written.
std::string drive_full_text(std::string_view noun, const fs::path& target);

// ---- Folder checks

// For a new recordings or clips folder: absolute, not a system folder, no "|" or line break, not a file.
Status check_recordings_folder(const fs::path& path);

// Makes sure `folder` exists and takes a written file, and finds out whether hard links work there.
Result<ProbeResult> probe_folder(const fs::path& folder);

// Removes `folder` and its parents upward while they are empty, ending after `created_top`.
void remove_created_folders(const fs::path& folder, const std::optional<fs::path>& created_top);

// A new clips folder: the recordings-folder rules, not inside a folder the program empties by itself,
// and it must take a written file (folders the probe made stay). With the recordings about to move to
// `next_recordings`, the folders the program will empty there are refused too.
Status check_clips_folder_job(const fs::path& candidate, const fs::path& recordings, const fs::path& data,
                              const std::optional<fs::path>& next_recordings = std::nullopt);

}  // namespace tickreel::folders
