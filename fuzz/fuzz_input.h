// What the fuzz targets share: an input cut into the several texts a reader takes, and a scratch folder of
// the process's own for the readers that read files.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tickreel::fuzz {

// Between the texts of one input; chosen to be rare in every format the targets read, and easy to type in
// a seed.
inline constexpr std::string_view kCut = "\n#~~#\n";

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The first `count - 1` cuts make `count` texts; texts that are missing are empty.
inline std::vector<std::string_view> cut(std::string_view text, std::size_t count) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        const auto at = text.find(kCut);
        if (at == std::string_view::npos) break;
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + kCut.size());
    }
    parts.push_back(text);
    parts.resize(count);
    return parts;
}

// A folder of this process's own, made on first use and removed at exit; the targets empty what they
// write into it between inputs. Under TMPDIR when it is set (scripts/run-fuzz sets one it removes: libFuzzer
// ends without running exit handlers), else in memory (/dev/shm) where there is one, since the targets
// write on every input.
inline const std::filesystem::path& scratch() {
    static const std::filesystem::path folder = [] {
        std::error_code no_shm;
        const bool shm = std::filesystem::is_directory("/dev/shm", no_shm) && ::access("/dev/shm", W_OK) == 0;
        const std::filesystem::path base = std::getenv("TMPDIR") == nullptr && shm
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string name = (base / "tickreel-fuzz-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        static const std::filesystem::path made = name;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return made;
    }();
    return folder;
}

// `name` under the scratch folder, emptied of what an earlier input left.
inline std::filesystem::path fresh_folder(std::string_view name) {
    const auto folder = scratch() / name;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    return folder;
}

// Written plainly: a fuzz input needs no fsync, and thousands a second would wear the disk.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) std::abort();
}

}  // namespace tickreel::fuzz
