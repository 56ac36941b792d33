/*
 * Asks the kernel, the C library and a few text files for the login name, host name, processor
 * count, distribution name and kernel release. The functions share no state, so they can be called
 * in any order. A source that fails turns into none, into blank fields or, for the processor
 * count, into 1.
 */
#include "platform/system_facts.h"

#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace tickreel::platform {

namespace {

// A value as os-release writes it: bare, or in double or single quotes with backslash escapes.
std::string os_release_value(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        std::string out;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            // The bound stops short of the closing quote: "a\"b" gives a"b, while a backslash
            // right before the closing quote is kept as it is.
            if (value[i] == '\\' && i + 2 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

}  // namespace

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::optional<std::string> passwd_user_name() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user id gives result 0 with `found` null, so both are checked. The entry's
    // strings lie in `buffer`, which is why the name is copied out.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return std::nullopt;
    return std::string(found->pw_name);
}

std::optional<std::string> host_name() {
    char name[256] = {};
    // The last byte is held back and stays zero, so the name is terminated even if it fills the
    // rest.
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return std::string(name);
}

OsRelease read_os_release(const std::optional<std::filesystem::path>& path) {
    std::ifstream in;
    if (path) {
        in.open(*path);
    } else {
        in.open("/etc/os-release");
        if (!in) in.open("/usr/lib/os-release");
    }
    OsRelease release;
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        if (key == "ID") release.id = os_release_value(line.substr(equals + 1));
        if (key == "PRETTY_NAME") release.pretty_name = os_release_value(line.substr(equals + 1));
    }
    return release;
}

std::optional<std::string> kernel_release(const std::filesystem::path& proc_root) {
    std::ifstream in(proc_root / "sys" / "kernel" / "osrelease");
    std::string line;
    if (!std::getline(in, line) || line.empty()) return std::nullopt;
    return line;
}

}  // namespace tickreel::platform
