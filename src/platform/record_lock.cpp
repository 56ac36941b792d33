/*
 * Takes a lock without waiting and hands it out as the open descriptor that holds it, after
 * checking that the path still leads to the locked file.
 */
#include "platform/record_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace tickreel::platform {

namespace {

bool set_lock(int fd, short type) {
    // Open file description locks require l_pid to be 0, which the empty initialiser gives.
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = std::numeric_limits<std::int64_t>::max();
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// RuneLite deletes its lock file after saving, so a lock taken on a file the path no longer names guards nothing.
bool still_named(int fd, const std::filesystem::path& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

Result<std::optional<UniqueFd>> try_record_lock(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return fail(Error::from_errno(errno));
    if (!set_lock(fd.get(), F_WRLCK)) {
        // Either code means a conflicting lock, an expected outcome and not an error.
        if (errno == EAGAIN || errno == EACCES) return std::optional<UniqueFd>();
        return fail(Error::from_errno(errno));
    }
    // Checked after locking, because the file can be deleted between open and lock.
    if (!still_named(fd.get(), path)) return std::optional<UniqueFd>();
    return std::optional<UniqueFd>(std::move(fd));
}

void release_record_lock(UniqueFd fd) {
    if (fd) set_lock(fd.get(), F_UNLCK);
}

}  // namespace tickreel::platform
