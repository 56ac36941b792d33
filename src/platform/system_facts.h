// Facts about the user and the machine that the diagnostics report and redaction read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tickreel::platform {

// The login name the password database gives for this process's user.
std::optional<std::string> passwd_user_name();

// The machine's host name as the kernel holds it.
std::optional<std::string> host_name();

// The os-release fields the program uses; empty when the file has none.
struct OsRelease {
    std::string id;
    std::string pretty_name;
};
// Reads /etc/os-release (else /usr/lib/os-release); `path` for tests.
OsRelease read_os_release(const std::optional<std::filesystem::path>& path = std::nullopt);

// How many processors this process may run on (its affinity mask); at least 1.
unsigned usable_cores();

// The running kernel's release ("6.1.0-18-amd64"), from <proc_root>/sys/kernel/osrelease.
std::optional<std::string> kernel_release(const std::filesystem::path& proc_root = "/proc");

}  // namespace tickreel::platform
