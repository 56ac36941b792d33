/*
 * Reads facts about processes from a /proc folder whose root the caller passes. each_process walks
 * the numbered folders, and the table, command line and image readers build their lists from it. A
 * process may end during the walk, so an unreadable file costs that one entry or leaves a field
 * empty instead of failing the whole list. process_tree works on a finished table alone and
 * doesn't touch the file system.
 */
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
    // The whole name must be a number: "123" gives 123, while "12a" stops early and "self" doesn't
    // start as one, so both give none.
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
        // Without a closing NUL the rest is the last argument. Empty arguments are kept: a, NUL,
        // NUL, b, NUL gives "a", "" and "b".
        if (end == std::string::npos) end = bytes->size();
        args.emplace_back(bytes->substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// "pid (comm) state ppid ...": the name may hold spaces and parentheses, so it ends at the last ")".
std::optional<ProcessEntry> parse_stat(pid_t pid, std::string_view stat) {
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcessEntry entry{pid, 0, std::string(stat.substr(open + 1, close - open - 1))};
    std::string_view rest = stat.substr(close + 1);
    // " S 1234 ..."
    if (rest.size() < 4) return std::nullopt;
    // Drops the space, the state letter and the next space, since from_chars skips no leading
    // blanks: " S 1234 ..." leaves "1234 ...".
    rest.remove_prefix(3);
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), entry.parent);
    if (ec != std::errc()) return std::nullopt;
    return entry;
}

// Calls `visit(pid, folder)` for each process folder under the root.
template <typename Visit>
void each_process(const fs::path& proc_root, Visit visit) {
    std::error_code ec;
    // An error in opening or stepping through the folder ends the walk quietly, with the processes
    // visited so far.
    for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto pid = pid_of(it->path().filename().string())) visit(*pid, it->path());
    }
}

}  // namespace

std::vector<ProcessEntry> process_table(const fs::path& proc_root) {
    std::vector<ProcessEntry> out;
    each_process(proc_root, [&](pid_t pid, const fs::path& folder) {
        auto stat = fsutil::read_file(folder / "stat", 4096);
        if (!stat) return;
        if (auto entry = parse_stat(pid, *stat)) out.push_back(std::move(*entry));
    });
    return out;
}

std::vector<pid_t> process_tree(const std::vector<ProcessEntry>& table, pid_t root) {
    // The root is in the answer even when the table lacks it. With 11 and 12 under 10, and 13
    // under 11, a table in that order gives 10, 11, 12, 13.
    std::vector<pid_t> tree = {root};
    // Breadth first over the children; a parent loop can't happen in /proc but a laid-out one could.
    for (std::size_t i = 0; i < tree.size() && tree.size() <= table.size() + 1; ++i) {
        for (const auto& p : table) {
            if (p.parent == tree[i] && p.pid != root && std::find(tree.begin(), tree.end(), p.pid) == tree.end()) {
                tree.push_back(p.pid);
            }
        }
    }
    return tree;
}

std::optional<std::string> flatpak_app_id(pid_t pid, const fs::path& proc_root) {
    // The "root" link leads into the process's own view of the file system, where a Flatpak
    // sandbox has this file at the top.
    auto info = fsutil::read_file(proc_root / std::to_string(pid) / "root" / ".flatpak-info", 65536);
    if (!info) return std::nullopt;
    std::string_view text = *info;
    for (std::size_t pos = 0; pos < text.size();) {
        auto nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        // The first line that starts with "name=" wins, whatever section it stands in.
        if (line.starts_with("name=")) return std::string(line.substr(5));
    }
    return std::nullopt;
}

std::vector<ProcessCommandLine> process_command_lines(const fs::path& proc_root) {
    std::vector<ProcessCommandLine> out;
    each_process(proc_root, [&](pid_t pid, const fs::path& folder) {
        // A process whose cmdline is empty, such as a kernel thread, stays in the list with no
        // arguments.
        out.push_back({pid, read_cmdline(folder / "cmdline")});
    });
    return out;
}

std::vector<ProcessImage> process_images(const fs::path& proc_root) {
    std::vector<ProcessImage> out;
    each_process(proc_root, [&](pid_t pid, const fs::path& folder) {
        ProcessImage image{pid, std::nullopt, {}};
        std::error_code link_ec;
        // The link can't be read for kernel threads or, without privilege, for other users'
        // processes; the entry then has no `exe` but may still have its `comm`.
        if (auto exe = fs::read_symlink(folder / "exe", link_ec); !link_ec) image.exe = std::move(exe);
        if (auto comm = fsutil::read_file(folder / "comm", 4096)) {
            image.comm = std::move(*comm);
            // The kernel ends comm with a newline that isn't part of the name.
            if (!image.comm.empty() && image.comm.back() == '\n') image.comm.pop_back();
        }
        out.push_back(std::move(image));
    });
    return out;
}

std::vector<std::string> process_arguments(pid_t pid, const fs::path& proc_root) {
    return read_cmdline(proc_root / std::to_string(pid) / "cmdline");
}

std::optional<fs::path> own_executable(const fs::path& proc_root) {
    std::error_code ec;
    auto exe = fs::read_symlink(proc_root / "self" / "exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

// True for effective root, and for an effective user other than the real one, as in a set-user-ID
// program.
bool runs_elevated() { return ::geteuid() == 0 || ::geteuid() != ::getuid(); }

}  // namespace tickreel::platform
