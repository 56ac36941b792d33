// Random bytes from the kernel, for identifiers that must not be guessed from outside.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace tickreel::platform {

// Fills `out`; blocks only until the kernel's pool is first ready.
void random_bytes(std::span<std::byte> out);

// `bytes` random bytes as lower-case hexadecimal digits (two per byte).
std::string random_hex(std::size_t bytes);

}  // namespace tickreel::platform
