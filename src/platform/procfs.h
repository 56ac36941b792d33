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

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;  // the kernel's short name (comm), at most 15 bytes
};

// Every process with its parent and short name, from <root>/<pid>/stat.
std::vector<ProcessEntry> process_table(const std::filesystem::path& proc_root = kProcRoot);

// `root` and every process below it in `table`.
std::vector<pid_t> process_tree(const std::vector<ProcessEntry>& table, pid_t root);

// The Flatpak application id of a sandboxed process (the "name" of its /.flatpak-info), or none.
std::optional<std::string> flatpak_app_id(pid_t pid, const std::filesystem::path& proc_root = kProcRoot);

// Every process's command line, from <root>/<pid>/cmdline.
std::vector<ProcessCommandLine> process_command_lines(const std::filesystem::path& proc_root = kProcRoot);

struct ProcessImage {
    pid_t pid = 0;
    std::optional<std::filesystem::path> exe;  // none when the link can't be read (another user's process)
    std::string comm;                          // the kernel's short name, at most 15 bytes
};

// Every process with its executable and short name, from <root>/<pid>/exe and comm.
std::vector<ProcessImage> process_images(const std::filesystem::path& proc_root = kProcRoot);

// One process's arguments, from <root>/<pid>/cmdline; empty when it can't be read.
std::vector<std::string> process_arguments(pid_t pid, const std::filesystem::path& proc_root = kProcRoot);

// The running program's executable file (<root>/self/exe).
std::optional<std::filesystem::path> own_executable(const std::filesystem::path& proc_root = kProcRoot);

// Run as root, or with an effective user other than the real one.
bool runs_elevated();

}  // namespace tickreel::platform
