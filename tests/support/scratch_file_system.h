// A tmpfs mounted for a test's life, when the test process may mount one (as root); otherwise `failure()`
// says why and the test skips what needs a second file system.
#pragma once

#include <sys/mount.h>

#include <cerrno>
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

private:
    std::filesystem::path at_;
    std::string failure_;
};

}  // namespace tickreel::testing
