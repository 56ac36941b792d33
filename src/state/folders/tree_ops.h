// Operations on whole folder trees: listing the recordings with sizes and identities, adding up their
// size with hard-linked copies counted once, renaming with retries, moving a folder into place
// (merging into an existing one) and deleting a tree.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "state/folders/folders.h"

namespace tickreel::folders {

struct WalkedFile {
    std::optional<FileIdentity> identity;  // only for files with more than one hard link
    fs::path path;                         // relative to the recordings folder: "buffer/..." or "kept/..."
    std::uint64_t size = 0;
};

struct RecordingsListing {
    std::vector<fs::path> dirs;  // relative folders, in the order their listings finished
    std::vector<WalkedFile> files;
};

// Walks "buffer" and then "kept" of a recordings folder, without following symlinks. A sub-folder that
// vanished meanwhile is skipped; any other failure is the system's error.
Result<RecordingsListing> walk_files(const fs::path& recordings);

// The walk, its error as "Can't read the recordings in {folder}: {error}".
Result<RecordingsListing> list_recordings(const fs::path& recordings);

// Sum of the sizes; with `links_kept`, a file seen again under another name (same device, inode and
// size) adds nothing.
std::uint64_t total_size_distinct(std::span<const WalkedFile> files, bool links_kept);

// How rename_retrying renames and waits; tests replace them.
struct RenameHooks {
    std::function<int(const char* from, const char* to)> rename;  // 0 or -1 with errno, like rename(2)
    std::function<void(std::chrono::milliseconds)> sleep;
};

// rename(2), replacing the destination, tried up to 10 times 200 ms apart while the file is busy
// (EBUSY, ETXTBSY); any other error at once.
Status rename_retrying(const fs::path& from, const fs::path& to, const RenameHooks& hooks = {});

// Puts `source`'s content at `dest`: a rename when `dest` is missing or empty, else a merge one level
// deep that stops with "{name} is in both" at the first name present on both sides.
Status move_folder_merging(const fs::path& source, const fs::path& dest);

// Deletes the folder with everything in it; true when it is gone. A failure logs
// "Couldn't delete {folder}: {error}".
bool remove_tree_logged(const fs::path& folder);

// "Can't write {path}: {error}" when there is an error.
std::optional<std::string> describe_write_failure(const std::optional<Error>& error, const fs::path& path);

}  // namespace tickreel::folders
