#include "intake/sources_seen.h"

#include <functional>
#include <string>
#include <string_view>

namespace tickreel::sources {

namespace {

// Repeated separators are one, as they are when paths are compared: a folder named with a trailing "/"
// gives the same file from a listing and from the watcher.
std::uint64_t hash_of(const std::filesystem::path& file) {
    const std::string& text = file.native();
    std::string plain;
    plain.reserve(text.size());
    for (char c : text) {
        if (c != '/' || plain.empty() || plain.back() != '/') plain += c;
    }
    return std::hash<std::string_view>{}(plain);
}

}  // namespace

bool SeenFiles::contains(const std::filesystem::path& file) const { return hashes_.contains(hash_of(file)); }

void SeenFiles::insert(const std::filesystem::path& file) { hashes_.insert(hash_of(file)); }

}  // namespace tickreel::sources
