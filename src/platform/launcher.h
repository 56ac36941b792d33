// Handing a folder, a file or a link to the desktop's own programs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace tickreel::platform {

// Opens `target` with xdg-open (found on PATH; argv only, no shell). The opener runs on by itself: it is
// reaped here and isn't ended with the program.
Status open_with_desktop(const std::string& target);

// Starts `argv` (argv[0] a path) once process `pid` has ended and nobody holds `lock_file`, or after
// `limit` at most. The waiter belongs to no one of ours: two forks, a session of its own, no death signal,
// no descriptors but /dev/null kept, so it outlives the program and holds none of its locks.
Status start_after_exit(pid_t pid, const std::filesystem::path& lock_file, const std::vector<std::string>& argv,
                        std::chrono::seconds limit);

// This process's id.
pid_t own_pid();

// Asks this process to quit the way a SIGTERM from outside does.
void quit_through_signal();
// Shows `file` selected in the desktop's file manager (its D-Bus ShowItems), else opens its folder with
// xdg-open.
Status reveal_file(const std::filesystem::path& file);

// "file://" and the path with every byte but letters, digits, "/" and "-._~" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace tickreel::platform
