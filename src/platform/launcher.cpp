#include "platform/launcher.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/spawn.h"
#include "platform/unique_fd.h"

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

std::int64_t monotonic_ms();

// What the go-between saw of a watched opener.
struct Watched {
    enum Kind : int { not_started, ended, running };
    int kind = not_started;
    int value = 0;  // ended: the wait status; not_started: the errno of the fork
};

// Waits up to `wait_ms` for `pid` to end. Runs in the go-between, a fork of a process with threads:
// async-signal-safe calls only.
Watched watch_opener(pid_t pid, std::int64_t wait_ms) {
    const std::int64_t until = monotonic_ms() + wait_ms;
    const timespec step{0, 10'000'000};
    for (;;) {
        int status = 0;
        const pid_t seen = ::waitpid(pid, &status, WNOHANG);
        if (seen == pid) return {Watched::ended, status};
        if ((seen < 0 && errno != EINTR) || monotonic_ms() >= until) return {Watched::running, 0};
        ::nanosleep(&step, nullptr);
    }
}

// In the opener before its exec: /dev/null for its input and output, `err_fd` for its standard error, and none
// of the program's other descriptors, whose sockets would otherwise live on in a file manager.
void opener_descriptors(int err_fd) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
    }
    ::dup2(err_fd, STDERR_FILENO);
    ::close_range(3, ~0U, 0);
}

// In the watcher: none of the program's descriptors but `a` and `b` (both above standard error). A client's
// socket kept here would keep its answer open for as long as the watch lasts.
void keep_only_descriptors(int a, int b) {
    const auto low = static_cast<unsigned>(std::min(a, b));
    const auto high = static_cast<unsigned>(std::max(a, b));
    if (low > 3) ::close_range(3, low - 1, 0);
    if (high > low + 1) ::close_range(low + 1, high - 1, 0);
    ::close_range(high + 1, ~0U, 0);
}

// The start of what the opener wrote, at most `cap` bytes.
std::string written_start(int fd, std::size_t cap) {
    std::string text(cap, '\0');
    ssize_t n = 0;
    do {
        n = ::pread(fd, text.data(), cap, 0);
    } while (n < 0 && errno == EINTR);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// An opener's standard error as one line: its non-empty lines, trimmed, joined by " ".
std::string said_in_one_line(std::string_view text) {
    std::string line;
    for (auto piece : text::split_trim(text, '\n')) {
        if (piece.empty()) continue;
        if (!line.empty()) line += ' ';
        line += piece;
    }
    return line;
}

// The verdict on an opener from what its watcher saw: an end other than a good one fails with its own words.
Status verdict_of(const Watched& seen, int said_fd, const std::string& what) {
    if (seen.kind == Watched::not_started) return fail(Error::from_errno(seen.value, "Can't start " + what));
    if (seen.kind == Watched::running) return {};
    const ExitStatus ended{WIFEXITED(seen.value), WIFEXITED(seen.value) ? WEXITSTATUS(seen.value) : 0,
                           WIFSIGNALED(seen.value) ? WTERMSIG(seen.value) : 0};
    if (ended.success()) return {};
    const std::string said = said_in_one_line(written_start(said_fd, 2000));
    return fail(fmt::format("{} failed ({}){}", what, ended.text(), said.empty() ? "" : ": " + said));
}

// Runs `child` as run_detached does and watches it for up to `verdict` through a watcher process, which
// reports before the verdict is given: an opener that failed in that time is a failure with its own words.
// With `late`, the watcher is a grandchild that nobody waits for, and it goes on watching an opener still
// running for up to kLateOpenerWatch, reporting again through `late`'s watch. Its standard error goes to a
// memory file rather than a pipe: whatever it starts may write there long after we stopped reading, and
// must not meet a closed pipe.
template <typename F>
Status run_watched(const std::string& what, std::chrono::milliseconds verdict, std::optional<LateOpener>* late,
                   F child) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(Error::from_errno(errno, "Can't start " + what));
    UniqueFd report_in(report[0]);
    UniqueFd report_out(report[1]);
    UniqueFd said_file(::memfd_create("tickreel-opener", MFD_CLOEXEC));
    if (!said_file) return fail(Error::from_errno(errno, "Can't start " + what));
    const int report_fd = report_out.get();
    const int err_fd = said_file.get();
    const std::int64_t wait_ms = verdict.count();
    const std::int64_t late_ms = late ? kLateOpenerWatch.count() : 0;
    const pid_t first = ::fork();
    if (first < 0) return fail(Error::from_errno(errno, "Can't start " + what));
    if (first == 0) {
        ::setsid();
        keep_only_descriptors(report_fd, err_fd);
        // The watch that goes on after the verdict belongs to a process nobody waits for; without one to
        // hand it to, the watch ends at the verdict.
        const pid_t watcher = late_ms > 0 ? ::fork() : -1;
        if (watcher > 0) ::_exit(0);
        const bool watch_on = watcher == 0;
        Watched seen;
        const pid_t opener = ::fork();
        if (opener == 0) {
            opener_descriptors(err_fd);
            child();
        }
        if (opener < 0) {
            seen.value = errno;
        } else {
            seen = watch_opener(opener, wait_ms);
        }
        [[maybe_unused]] ssize_t sent = ::write(report_fd, &seen, sizeof seen);
        if (watch_on && seen.kind == Watched::running) {
            seen = watch_opener(opener, late_ms);
            sent = ::write(report_fd, &seen, sizeof seen);
        }
        ::_exit(0);
    }
    report_out.reset();
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {}
    Watched seen;
    ssize_t got = 0;
    do {
        got = ::read(report_in.get(), &seen, sizeof seen);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof seen)) return fail("Can't start " + what + ": it didn't report");
    if (seen.kind != Watched::running) return verdict_of(seen, said_file.get(), what);
    if (late && ::fcntl(report_in.get(), F_SETFL, ::fcntl(report_in.get(), F_GETFL) | O_NONBLOCK) == 0)
        late->emplace(std::move(report_in), std::move(said_file), what);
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

std::optional<Status> LateOpener::verdict() {
    Watched seen;
    ssize_t got = 0;
    do {
        got = ::read(report_.get(), &seen, sizeof seen);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno == EAGAIN) return std::nullopt;
    // The watcher ended without a word, or saw it run on to the watch's end.
    if (got != static_cast<ssize_t>(sizeof seen)) return Status{};
    return verdict_of(seen, said_.get(), what_);
}

Status reveal_file(const std::filesystem::path& file, std::optional<LateOpener>* late) {
    if (show_in_file_manager(file)) return {};
    return open_with_desktop(file.parent_path().string(), kOpenerVerdict, late);
}

Status open_with_desktop(const std::string& target, std::chrono::milliseconds verdict,
                         std::optional<LateOpener>* late) {
    const auto opener = on_path("xdg-open");
    if (!opener) return fail("xdg-open isn't installed");
    const char* argv[] = {opener->c_str(), target.c_str(), nullptr};
    // The process forked here ends once it has watched the opener (at once when a watcher of its own watches
    // on) and is reaped here, so the opener belongs to no one of ours and outlives the program.
    return run_watched("xdg-open", verdict, late, [&] {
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
