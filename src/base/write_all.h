// Writing a whole buffer to a descriptor. Async-signal-safe (write(2) and errno, nothing allocated or
// locked), so the fatal-signal handler writes with it as everything else does.
#pragma once

#include <string_view>

namespace tickreel {

// Writes all of `bytes` to `fd`, writing again after a short write or one a signal interrupted. 0 when all
// was written; else the errno of the write that failed (EIO when a write took nothing).
int write_all(int fd, std::string_view bytes) noexcept;

}  // namespace tickreel
