#include "platform/fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/named_thread.h"

namespace tickreel::platform {

namespace fs = std::filesystem;

Result<void> make_fifo(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return fail(std::strerror(errno));
    // mkfifo honours the umask, which could only take rights away; make sure no one else has any.
    ::chmod(path.c_str(), 0600);
    return {};
}

Result<UniqueFd> open_fifo_writer(const fs::path& path, const std::atomic<bool>& stop, std::chrono::milliseconds step,
                                  int pipe_bytes) {
    while (!stop) {
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            UniqueFd out(fd);
            int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            // Only a FIFO takes a size; for anything else the call fails and changes nothing.
            ::fcntl(fd, F_SETPIPE_SZ, pipe_bytes);
            return out;
        }
        // ENXIO: nobody reads yet. Anything else won't get better by waiting.
        if (errno != ENXIO && errno != EINTR) return fail(std::strerror(errno));
        pause_for(step);
    }
    return fail("stopped");
}

void remove_fifos(const fs::path& dir, std::string_view prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->path().filename().string().starts_with(prefix) && it->is_fifo(type_ec)) fs::remove(it->path(), type_ec);
    }
}

}  // namespace tickreel::platform
