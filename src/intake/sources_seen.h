// The screenshots a pass has handled or found there at its start. Players keep years of screenshots, so
// each is remembered by a 64-bit hash of its path rather than a copy of it: 100,000 files cost a few
// megabytes. Two paths sharing a hash would cost one screenshot's event, about once in 10^14 new files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <unordered_set>

namespace tickreel::sources {

class SeenFiles {
public:
    bool contains(const std::filesystem::path& file) const;
    void insert(const std::filesystem::path& file);
    std::size_t size() const { return hashes_.size(); }

private:
    // The hashes are spread already, so they are their own bucket numbers.
    struct AsIs {
        std::size_t operator()(std::uint64_t hash) const noexcept { return static_cast<std::size_t>(hash); }
    };
    std::unordered_set<std::uint64_t, AsIs> hashes_;
};

}  // namespace tickreel::sources
