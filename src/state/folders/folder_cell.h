// A folder shared by many threads that the user may re-point while they read it.
#pragma once

#include <filesystem>
#include <forward_list>
#include <shared_mutex>

namespace tickreel::folders {

// Hands out references to paths that stay valid for the cell's whole life: re-pointing keeps every
// earlier path alive, so a reader on a hot path pays one read-lock round trip and no copy, and a
// path read before a move still names the old folder afterwards.
class FolderCell {
public:
    explicit FolderCell(std::filesystem::path path);
    FolderCell(const FolderCell&) = delete;
    FolderCell& operator=(const FolderCell&) = delete;

    const std::filesystem::path& read() const;
    void replace(std::filesystem::path path);

private:
    mutable std::shared_mutex lock_;
    std::forward_list<std::filesystem::path> all_;  // every path ever held; the current is the front
    const std::filesystem::path* current_;
};

// The names the rest of the program uses for the cell's operations.
inline const std::filesystem::path& read_folder(const FolderCell& cell) { return cell.read(); }
inline void replace_folder(FolderCell& cell, std::filesystem::path path) { cell.replace(std::move(path)); }

}  // namespace tickreel::folders
