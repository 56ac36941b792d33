/*
 * Reads and raises RLIMIT_NOFILE; the raise answers by reading the limit again, so a refused
 * setrlimit shows as the old value.
 */
#include "platform/open_files.h"

#include <sys/resource.h>

namespace tickreel::platform {

std::size_t raise_open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return open_files_limit();
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return open_files_limit();
}

std::size_t open_files_limit() {
    rlimit limit{};
    // An unlimited or unreadable limit counts as 1048576, a finite number.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tickreel::platform
