// How many files the process may hold open at once.
#pragma once

#include <cstddef>

namespace tickreel::platform {

// Raises the soft limit on open descriptors to the hard one, for a program that holds many connections
// and files at once where the desktop's default is 1024; the soft limit then in force.
std::size_t raise_open_files_limit();

// The soft limit in force.
std::size_t open_files_limit();

}  // namespace tickreel::platform
