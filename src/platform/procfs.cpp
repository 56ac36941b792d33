#include "platform/procfs.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/fsutil.h"

namespace tickreel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCommandLineCap = 1u << 20;

std::optional<pid_t> pid_of(const std::string& name) {
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
    return pid;
}

// The NUL-separated arguments of one cmdline file.
std::vector<std::string> read_cmdline(const fs::path& file) {
    auto bytes = fsutil::read_file(file, kCommandLineCap);
    std::vector<std::string> args;
    if (!bytes) return args;
    std::size_t start = 0;
    while (start < bytes->size()) {
        auto end = bytes->find('\0', start);
        if (end == std::string::npos) end = bytes->size();
        args.emplace_back(bytes->substr(start, end - start));
        start = end + 1;
    }
    return args;
}

}  // namespace

std::vector<ProcessCommandLine> process_command_lines(const fs::path& proc_root) {
    std::vector<ProcessCommandLine> out;
    std::error_code ec;
    for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
        auto pid = pid_of(it->path().filename().string());
        if (!pid) continue;
        out.push_back({*pid, read_cmdline(it->path() / "cmdline")});
    }
    return out;
}

std::optional<fs::path> own_executable(const fs::path& proc_root) {
    std::error_code ec;
    auto exe = fs::read_symlink(proc_root / "self" / "exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

bool runs_elevated() { return ::geteuid() == 0 || ::geteuid() != ::getuid(); }

}  // namespace tickreel::platform
