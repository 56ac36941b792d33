#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

namespace tickreel::platform {

void random_bytes(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) done += static_cast<std::size_t>(n);
        // EINTR only: getrandom without flags doesn't fail otherwise once the pool is ready.
    }
}

std::string random_hex(std::size_t bytes) {
    std::vector<std::byte> raw(bytes);
    random_bytes(raw);
    std::string out;
    out.reserve(bytes * 2);
    for (std::byte b : raw) out += fmt::format("{:02x}", static_cast<unsigned>(b));
    return out;
}

}  // namespace tickreel::platform
