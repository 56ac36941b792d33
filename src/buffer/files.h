// Small file and text checks the index makes on what it finds in run folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tickreel::buffer {

// The size of a regular file; none for a missing path, a folder or a symbolic link.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

// Calls `fn` with each line of `text` split at line feeds, a carriage return before the feed dropped.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        fn(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace tickreel::buffer

namespace tickreel::buffer {

// The regular files of run folders, each folder listed once: loading thousands of index lines
// then costs a few directory reads instead of one stat per line.
class RegularFiles {
public:
    // The listings are kept in `memory`.
    explicit RegularFiles(std::filesystem::path buffer_dir,
                          std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : dir_(std::move(buffer_dir)), memory_(memory) {}
    RegularFiles(const RegularFiles&) = delete;
    RegularFiles& operator=(const RegularFiles&) = delete;
    bool contains(const std::string& run, const std::string& file);

private:
    // One folder's regular files: their names one after another, each ended by a NUL, and views of them
    // sorted. Thousands of names then cost no allocation each.
    struct Listing {
        explicit Listing(std::pmr::memory_resource* memory) : text(memory), names(memory) {}
        std::pmr::string text;
        std::pmr::vector<std::string_view> names;
        std::size_t next = 0;  // where the name after the last one found is
    };

    Listing& listing_of(const std::string& run);

    std::filesystem::path dir_;
    std::pmr::memory_resource* memory_;
    std::unordered_map<std::string, Listing> listed_;  // by run; its node never moves, so the views hold
    const std::string* last_run_ = nullptr;            // the key of last_
    Listing* last_ = nullptr;
};

}  // namespace tickreel::buffer
