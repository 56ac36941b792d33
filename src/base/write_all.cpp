/*
 * Each pass drops the bytes write(2) took from the view; empty input makes no call.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace tickreel {

int write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Trying again after zero bytes could loop forever.
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace tickreel
