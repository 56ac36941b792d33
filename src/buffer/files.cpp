#include "buffer/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace tickreel::buffer {
namespace {

bool is_regular(DIR* folder, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
    // Some file systems leave the type out of the listing.
    struct stat st {};
    return ::fstatat(::dirfd(folder), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The folder's regular files' names, each ended by a NUL, added to `text`.
void add_regular_file_names(const std::filesystem::path& folder_path, std::pmr::string& text) {
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(folder_path.c_str()), ::closedir);
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (!is_regular(folder.get(), *entry)) continue;
        text += entry->d_name;
        text += '\0';
    }
}

// The names of `text` in byte order, added to `names`.
void add_sorted_names(std::string_view text, std::pmr::vector<std::string_view>& names) {
    names.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0')));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        names.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(names.begin(), names.end());
}

}  // namespace

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

RegularFiles::Listing& RegularFiles::listing_of(const std::string& run) {
    if (last_ && *last_run_ == run) return *last_;
    auto [it, fresh] = listed_.try_emplace(run, memory_);
    if (fresh) {
        add_regular_file_names(dir_ / run, it->second.text);
        add_sorted_names(it->second.text, it->second.names);
    }
    last_run_ = &it->first;
    last_ = &it->second;
    return it->second;
}

bool RegularFiles::contains(const std::string& run, const std::string& file) {
    Listing& listing = listing_of(run);
    const auto& names = listing.names;
    // A run's index lists its files in name order, so the name asked for is most often the one after the
    // last found.
    if (listing.next < names.size() && names[listing.next] == file) {
        ++listing.next;
        return true;
    }
    auto at = std::lower_bound(names.begin(), names.end(), std::string_view(file));
    if (at == names.end() || *at != file) return false;
    listing.next = static_cast<std::size_t>(at - names.begin()) + 1;
    return true;
}

}  // namespace tickreel::buffer
