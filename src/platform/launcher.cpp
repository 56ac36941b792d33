#include "platform/launcher.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "platform/environment.h"
#include "platform/spawn.h"

namespace tickreel::platform {

namespace {

std::optional<std::string> on_path(const std::string& name) {
    const auto path = env_value(EnvVar::path).value_or("/usr/bin:/bin");
    for (const auto& folder : absolute_path_folders(path)) {
        const auto candidate = folder / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

// Runs `child` in a grandchild that belongs to nobody, reaping the child in between. `child` runs after
// fork in a process with threads: async-signal-safe calls only.
template <typename F>
Status run_detached(const char* what, F child) {
    const pid_t first = ::fork();
    if (first < 0) return fail(Error::from_errno(errno, std::string("Can't start ") + what));
    if (first == 0) {
        ::setsid();
        if (::fork() == 0) child();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {}
    return {};
}

std::int64_t monotonic_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// A process that no longer exists, or has ended and waits to be reaped.
bool process_gone(pid_t pid, const char* stat_path) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    char buf[512];
    const int fd = ::open(stat_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return true;
    buf[n] = '\0';
    // The state follows the last ")" of "pid (comm) S ...".
    const char* state = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == ')') state = buf + i;
    }
    return state && state[1] == ' ' && (state[2] == 'Z' || state[2] == 'X');
}

bool lock_free(const char* lock_path) {
    const int fd = ::open(lock_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

void keep_only_dev_null() {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup2(null, fd);
    ::close_range(3, ~0U, 0);
}

// The file manager's ShowItems over the session bus; false when there is no bus or no file manager on it.
bool show_in_file_manager(const std::filesystem::path& file) {
    const auto sender = on_path("dbus-send");
    if (!sender) return false;
    SpawnOptions options;
    options.argv = {*sender,
                    "--session",
                    "--print-reply",
                    "--dest=org.freedesktop.FileManager1",
                    "--type=method_call",
                    "/org/freedesktop/FileManager1",
                    "org.freedesktop.FileManager1.ShowItems",
                    "array:string:" + file_uri(file),
                    "string:"};
    auto ran = run(options, {.time_limit = std::chrono::seconds(5)});
    return ran && ran->status.success();
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
    std::string uri = "file://";
    for (unsigned char c : path.string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        uri += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return uri;
}

Status reveal_file(const std::filesystem::path& file) {
    if (show_in_file_manager(file)) return {};
    return open_with_desktop(file.parent_path().string());
}

Status open_with_desktop(const std::string& target) {
    const auto opener = on_path("xdg-open");
    if (!opener) return fail("xdg-open isn't installed");
    const char* argv[] = {opener->c_str(), target.c_str(), nullptr};
    // The opener's parent ends at once and is reaped here, so the opener belongs to no one of ours and
    // outlives the program.
    return run_detached("xdg-open", [&] {
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    });
}

Status start_after_exit(pid_t pid, const std::filesystem::path& lock_file, const std::vector<std::string>& argv,
                        std::chrono::seconds limit) {
    if (argv.empty()) return fail("Nothing to start");
    // Everything the waiter needs is made before the fork.
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    const std::string lock_path = lock_file.string();
    std::vector<const char*> args;
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    const std::int64_t limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    return run_detached("the restart", [&] {
        ::prctl(PR_SET_PDEATHSIG, 0);
        keep_only_dev_null();
        const std::int64_t until = monotonic_ms() + limit_ms;
        const timespec step{0, 50'000'000};
        while (monotonic_ms() < until && !(process_gone(pid, stat_path.c_str()) && lock_free(lock_path.c_str()))) {
            ::nanosleep(&step, nullptr);
        }
        ::execv(args[0], const_cast<char* const*>(args.data()));
        ::_exit(127);
    });
}

pid_t own_pid() { return ::getpid(); }

void quit_through_signal() { ::kill(::getpid(), SIGTERM); }

}  // namespace tickreel::platform
