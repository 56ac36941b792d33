// What /proc tells about processes: their command lines and the program's own executable. The root is
// replaceable, so tests can lay out a /proc of their own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tickreel::platform {

inline constexpr const char* kProcRoot = "/proc";

struct ProcessCommandLine {
    pid_t pid = 0;
    std::vector<std::string> args;  // program first; empty for a process that shows none (a kernel thread)
};

// Every process's command line, from <root>/<pid>/cmdline.
std::vector<ProcessCommandLine> process_command_lines(const std::filesystem::path& proc_root = kProcRoot);

// The running program's executable file (<root>/self/exe).
std::optional<std::filesystem::path> own_executable(const std::filesystem::path& proc_root = kProcRoot);

// Run as root, or with an effective user other than the real one.
bool runs_elevated();

}  // namespace tickreel::platform
