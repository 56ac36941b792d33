#include "buffer/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

namespace tickreel::buffer {
namespace {

bool is_regular(DIR* folder, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
    // Some file systems leave the type out of the listing.
    struct stat st {};
    return ::fstatat(::dirfd(folder), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::unordered_set<std::string> list_regular_files(const std::filesystem::path& folder_path) {
    std::unordered_set<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(folder_path.c_str()), ::closedir);
    if (!folder) return names;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (is_regular(folder.get(), *entry)) names.emplace(entry->d_name);
    }
    return names;
}

}  // namespace

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool RegularFiles::contains(const std::string& run, const std::string& file) {
    auto it = listed_.find(run);
    if (it == listed_.end()) it = listed_.emplace(run, list_regular_files(dir_ / run)).first;
    return it->second.contains(file);
}

}  // namespace tickreel::buffer
