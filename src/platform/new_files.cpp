/*
 * Both calls leave the test for a taken name to the kernel, in the same step that takes the name,
 * so no other process can slip in between a test and the act.
 */
#include "platform/new_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace tickreel::platform {

Result<Created> create_new_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return Created::name_taken;
        return fail(Error::from_errno(errno));
    }
    ::close(fd);
    return Created::made;
}

int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
}

}  // namespace tickreel::platform
