#include "buffer/files.h"

#include <sys/stat.h>

namespace tickreel::buffer {

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace tickreel::buffer
