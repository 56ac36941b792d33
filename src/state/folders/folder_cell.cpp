/*
 * Keeps the paths in a linked list and points at the newest; adding to its front moves no earlier
 * node, which keeps handed-out references valid.
 */
#include "state/folders/folder_cell.h"

#include <mutex>

namespace tickreel::folders {

FolderCell::FolderCell(std::filesystem::path path) {
    all_.push_front(std::move(path));
    current_ = &all_.front();
}

const std::filesystem::path& FolderCell::read() const {
    std::shared_lock lock(lock_);
    return *current_;
}

void FolderCell::replace(std::filesystem::path path) {
    std::unique_lock lock(lock_);
    all_.push_front(std::move(path));
    current_ = &all_.front();
}

}  // namespace tickreel::folders
