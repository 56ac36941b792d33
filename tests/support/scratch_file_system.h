// A tmpfs mounted for a test's life, when the test process may mount one (as root); otherwise `failure()`
// says why and the test skips what needs a second file system.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace tickreel::testing {

class ScratchFileSystem {
public:
    // `size` is the room it may take (tmpfs's "size=" option), not memory it holds.
    ScratchFileSystem(const std::filesystem::path& at, const std::string& size) : at_(at) {
        std::filesystem::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) failure_ = std::strerror(errno);
    }
    ~ScratchFileSystem() {
        if (failure_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    ScratchFileSystem(const ScratchFileSystem&) = delete;
    ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

    const std::string& failure() const { return failure_; }

    // Fills what room is left with one file, until a write fails for want of space.
    void fill() const {
        std::FILE* filler = std::fopen(filler_path().c_str(), "wb");
        if (!filler) return;
        const std::string chunk(4096, 'x');
        while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    // Remounts it read-only; false when that isn't allowed.
    bool make_read_only() const {
        return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Gives the room fill() took back.
    void make_room() const { std::filesystem::remove(filler_path()); }

private:
    std::filesystem::path filler_path() const { return at_ / "filler"; }

    std::filesystem::path at_;
    std::string failure_;
};

}  // namespace tickreel::testing
