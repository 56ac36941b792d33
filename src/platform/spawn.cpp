/*
 * Starts programs with fork and exec, follows them to their end and captures their output. spawn()
 * builds an ExecPlan in the calling thread, queues it for the spawner thread, which forks, and
 * then reads an error pipe to learn whether execve worked. The resulting Child looks for the end
 * without reaping and reaps under the same lock that signal() holds, so a signal can't hit a
 * reused pid. run() drains both output pipes on top of this and applies the time limit and the
 * stop. The pid registry is shared by the spawner, the reaping code and kill_all_children().
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/named_thread.h"
#include "platform/environment.h"

extern char** environ;

namespace tickreel::platform {

namespace {

using Millis = std::chrono::milliseconds;

// ---------------------------------------------------------------- registry

// Fixed slots of plain atomics so that a crash handler can walk them without locks or allocation.
constexpr std::size_t kSlots = 1024;
// A slot holding 0 is free; children have positive pids.
std::array<std::atomic<pid_t>, kSlots> g_registry{};

void register_child(pid_t pid) {
    for (auto& slot : g_registry) {
        // Set again for each slot, because a failed compare-exchange overwrites it with the pid
        // found there.
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
    // Full: the child still dies with the spawner thread through PR_SET_PDEATHSIG.
}

// Does nothing when the pid isn't found, as happens for a child that was started while the
// registry was full.
void unregister_child(pid_t pid) {
    for (auto& slot : g_registry) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

// ---------------------------------------------------------------- what the forked child does

struct ExecPlan {
    std::string program;  // resolved path
    // argv and envp below point into these strings, so the two stores must not change once the
    // pointers are taken.
    std::vector<std::string> argv_store;
    std::vector<std::string> env_store;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string cwd;
    bool below_normal = false;
    std::array<int, 3> stdio{-1, -1, -1};  // fds to put on 0, 1, 2 (-1: leave as inherited)
    int error_pipe = -1;                   // write end, close-on-exec
    pid_t parent = 0;
};

// Ends with _exit because exit would run the atexit handlers copied by the fork, among them the
// one that kills all registered children.
[[noreturn]] void child_fail(int error_pipe, int err) {
    (void)!::write(error_pipe, &err, sizeof err);
    ::_exit(127);
}

// Runs between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const ExecPlan& plan) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.parent) ::_exit(127);  // the program died before the line above
    ::setpgid(0, 0);

    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // undo SIG_IGN (SIGPIPE)
    // The mask of blocked signals survives execve, so the new program would otherwise start with
    // whatever the spawner thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    for (int target = 0; target < 3; ++target) {
        int fd = plan.stdio[static_cast<std::size_t>(target)];
        if (fd < 0) continue;
        // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
        // cleared by hand. A copy that dup2 makes on another number starts without the flag.
        if (fd == target) {
            ::fcntl(fd, F_SETFD, 0);
        } else if (::dup2(fd, target) < 0) {
            child_fail(plan.error_pipe, errno);
        }
    }
    // Done before execve, so a relative program path is looked up from the new folder.
    if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) child_fail(plan.error_pipe, errno);
    if (plan.below_normal) ::setpriority(PRIO_PROCESS, 0, 10);
    // Descriptors another thread opened without O_CLOEXEC must not leak into the child.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    // Reached only when execve failed. The error pipe is still open, since close_range marked the
    // descriptors for closing at exec and did not close them.
    child_fail(plan.error_pipe, errno);
}

// ---------------------------------------------------------------- the spawner thread

struct Request {
    // Borrowed: the caller keeps the plan alive by blocking until the result is set.
    const ExecPlan* plan;
    std::promise<int> result;  // pid, or -errno when fork failed
};

struct Spawner {
    pid_t owner = 0;
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex. The pointers lead to requests on the stacks of threads waiting in
    // fork_on_spawner().
    std::deque<Request*> queue;
    NamedThread thread;
};

// Never returns: if this thread ended, the kernel would kill the children it had forked.
void spawner_loop(Spawner* spawner) {
    for (;;) {
        Request* request;
        {
            // Held only to take one request, so other threads can queue theirs while the fork
            // runs.
            std::unique_lock lock(spawner->mutex);
            spawner->wake.wait(lock, [&] { return !spawner->queue.empty(); });
            request = spawner->queue.front();
            spawner->queue.pop_front();
        }
        pid_t pid = ::fork();
        if (pid == 0) exec_child(*request->plan);
        if (pid < 0) {
            // Pids are positive, so one int can carry both: a failed fork with EAGAIN (11 on
            // Linux) arrives as -11.
            request->result.set_value(-errno);
            continue;
        }
        ::setpgid(pid, pid);  // also here, so a kill of the group can't race the child's own call
        // Registered before the caller learns the pid. The other way round, the caller could reap
        // and unregister first, leaving a dead pid in the registry.
        register_child(pid);
        request->result.set_value(pid);
    }
}

// The spawner and its thread live (and are never freed, so never joined) until the process ends:
// PR_SET_PDEATHSIG is tied to that thread. A forked copy of this process (tests do that) gets a spawner
// of its own. None when no thread could be started.
Spawner* spawner() {
    static std::mutex init;
    static Spawner* current = nullptr;
    std::lock_guard lock(init);
    // Fork copies only the calling thread, so in a forked process the inherited Spawner has no
    // thread to take its requests. Comparing the owner's pid detects this.
    if (!current || current->owner != ::getpid()) {
        auto* made = new Spawner;
        made->owner = ::getpid();
        auto thread = NamedThread::start("spawner", [made] { spawner_loop(made); });
        if (!thread) {
            // `current` stays as it was, so the next call tries again to start a thread.
            delete made;
            return nullptr;
        }
        made->thread = std::move(*thread);
        current = made;
    }
    return current;
}

int fork_on_spawner(const ExecPlan& plan) {
    static std::once_flag atexit_once;
    std::call_once(atexit_once, [] { std::atexit([] { kill_all_children(); }); });
    Spawner* s = spawner();
    if (!s) return -EAGAIN;
    // Can live on this stack because result.get() below waits for the answer, and spawner_loop()
    // doesn't use a request after setting its result.
    Request request{&plan, {}};
    auto result = request.result.get_future();
    {
        std::lock_guard lock(s->mutex);
        s->queue.push_back(&request);
    }
    s->wake.notify_one();
    return result.get();
}

// ---------------------------------------------------------------- preparing the plan in the caller

std::vector<std::string> merged_env(const std::map<std::string, std::optional<std::string>>& changes) {
    // Changed names are left out of the copy and then added once with their new value. With A=0,
    // B=2 and C=3 in the environment, setting A to 1 and removing B gives C=3, A=1.
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string key(entry.substr(0, entry.find('=')));
        if (!changes.contains(key)) out.emplace_back(entry);
    }
    for (const auto& [key, value] : changes)
        if (value) out.push_back(key + "=" + *value);
    return out;
}

// The child's end and the parent's end of one standard stream.
struct StreamEnds {
    UniqueFd child;
    UniqueFd parent;
};

Result<StreamEnds> open_stream(const Stdio& stdio, bool is_input) {
    StreamEnds ends;
    switch (stdio.kind) {
        case Stdio::Kind::Inherit:
            return ends;
        case Stdio::Kind::Null:
            ends.child.reset(::open("/dev/null", (is_input ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
            if (!ends.child) return fail(Error::from_errno(errno, "Can't open /dev/null"));
            return ends;
        case Stdio::Kind::File: {
            int flags = is_input ? O_RDONLY : (O_WRONLY | O_CREAT | (stdio.append ? O_APPEND : O_TRUNC));
            ends.child.reset(::open(stdio.file.c_str(), flags | O_CLOEXEC, 0644));
            if (!ends.child) return fail(Error::from_errno(errno, "Can't open " + stdio.file.string()));
            return ends;
        }
        case Stdio::Kind::Pipe: {
            int fds[2];
            // Close-on-exec keeps these ends out of other children. A stray copy of a writing end
            // would keep the reader from seeing end of file.
            if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::from_errno(errno, "Can't make a pipe"));
            // fds[0] is the reading end: the child reads its stdin and writes its stdout and
            // stderr, and the parent gets the opposite end.
            ends.child.reset(is_input ? fds[0] : fds[1]);
            ends.parent.reset(is_input ? fds[1] : fds[0]);
            return ends;
        }
    }
    return ends;
}

// Blocks until the child has called execve (the pipe closes) or reported why it couldn't.
std::optional<int> exec_error(int read_end) {
    int err = 0;
    for (;;) {
        ssize_t n = ::read(read_end, &err, sizeof err);
        if (n < 0 && errno == EINTR) continue;
        // An int is far below the size up to which pipe writes are atomic, so the error arrives
        // whole or not at all. End of file with no bytes means that execve succeeded.
        if (n == static_cast<ssize_t>(sizeof err)) return err;
        return std::nullopt;
    }
}

ExitStatus decode_status(int status) {
    ExitStatus out;
    if (WIFEXITED(status)) {
        out.exited = true;
        out.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        out.signal = WTERMSIG(status);
    }
    return out;
}

// 0 once `pid` has ended, leaving it unreaped so its pid can't be reused before the caller reaps it under
// the Child's lock; -1 while it runs; the errno when the system can't tell (it is no child of ours any
// more, for instance when SIGCHLD is ignored and the kernel reaped it).
int end_check(pid_t pid, bool block) {
    siginfo_t info{};
    int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0) {
        if (errno != EINTR) return errno;
    }
    // With WNOHANG, waitid also returns 0 when nothing has ended, and only si_pid staying 0 tells
    // the two apart.
    return info.si_pid != 0 ? 0 : -1;
}

ExitStatus cant_tell(int error) {
    ExitStatus out;
    out.wait_error = error;
    return out;
}

// Unregisters before reaping so that the registry never holds a pid the kernel could hand out again.
ExitStatus reap_now(pid_t pid) {
    unregister_child(pid);
    int status = 0;
    int got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
    if (got < 0) return cant_tell(errno);
    return got == pid ? decode_status(status) : cant_tell(ECHILD);
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    // Not checked here; if it can't be run, execve fails and spawn() reports that error.
    if (name.find('/') != std::string::npos) return name;
    const auto path = env_value(EnvVar::path);
    std::string_view dirs = path && !path->empty() ? std::string_view(*path) : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // An empty entry means the current folder: with PATH "/a::/b", the name x is tried as
        // /a/x, ./x and /b/x.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

// ---------------------------------------------------------------- ExitStatus, Child

std::string ExitStatus::text() const {
    if (unknown()) return Error::from_errno(wait_error).message;
    return exited ? fmt::format("exit code {}", code) : fmt::format("killed by signal {}", signal);
}

struct Child::Proc {
    // Guards status, and is also held while signalling and reaping. pid and pidfd don't change
    // after construction, so they are read without it.
    mutable std::mutex lock;
    pid_t pid = -1;
    UniqueFd pidfd;
    std::optional<ExitStatus> status;
};

Child::Child() = default;
Child::Child(pid_t pid, int pidfd) : proc_(std::make_unique<Proc>()) {
    proc_->pid = pid;
    proc_->pidfd.reset(pidfd);
}
Child::~Child() { reset(); }
Child::Child(Child&& other) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
    // Without this test, assigning a Child to itself would kill its process in reset().
    if (this != &other) {
        reset();
        in = std::move(other.in);
        out = std::move(other.out);
        err = std::move(other.err);
        proc_ = std::move(other.proc_);
    }
    return *this;
}

void Child::reset() {
    in.reset();
    out.reset();
    err.reset();
    // An empty or moved-from Child has no proc_ and so nothing to kill.
    if (proc_ && !reaped()) kill_and_wait();
    proc_.reset();
}

pid_t Child::pid() const { return proc_ ? proc_->pid : -1; }

bool Child::reaped() const {
    if (!proc_) return true;
    std::lock_guard lock(proc_->lock);
    return proc_->status.has_value();
}

// Shared by the waiting methods. An empty Child gives a default ExitStatus at once, and a status
// already stored is returned again, so waiting repeatedly is allowed.
std::optional<ExitStatus> Child::finish_if_ended(bool block) {
    if (!proc_) return ExitStatus{};
    {
        std::lock_guard lock(proc_->lock);
        if (proc_->status) return proc_->status;
    }
    // Done without the lock, or a blocking wait would keep signal() and kill() out until the child
    // ended by itself. Nothing is reaped here, so the pid stays taken until the lock is held
    // again.
    const int check = end_check(proc_->pid, block);
    if (check < 0) return std::nullopt;
    std::lock_guard lock(proc_->lock);
    if (proc_->status) return proc_->status;  // another waiter reaped it
    if (check > 0) {
        // There is nothing left to reap, but the pid must still leave the registry, or
        // kill_all_children() could later hit a process that reuses it.
        unregister_child(proc_->pid);
        proc_->status = cant_tell(check);
    } else {
        proc_->status = reap_now(proc_->pid);
    }
    return proc_->status;
}

std::optional<ExitStatus> Child::try_wait() { return finish_if_ended(false); }

std::optional<ExitStatus> Child::wait_for(Millis limit) {
    const auto deadline = SystemClock::instance().deadline_in(limit);
    for (;;) {
        // Looks before checking the time, so a limit of 0 still gives the status of a child that
        // has ended. It also returns for an empty Child, so proc_ is set in the lines below.
        if (auto done = finish_if_ended(false)) return done;
        const auto left = deadline.left();
        if (left <= Millis(0)) return std::nullopt;
        // A pidfd becomes readable when the process ends, so the poll wakes at once. If none could
        // be opened, the loop looks every 10 ms instead.
        if (proc_->pidfd) {
            pollfd p{proc_->pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<Millis::rep>(left.count(), 1000)));
        } else {
            pause_for(std::min(left, Millis(10)));
        }
    }
}

// A blocking check returns only with an ended child or an error, never with "still running", so
// there is a value to dereference.
ExitStatus Child::wait() { return *finish_if_ended(true); }

void Child::signal(int sig) {
    if (!proc_) return;
    // Held across both kill calls, so another thread can't reap the child between the status test
    // and the signal.
    std::lock_guard lock(proc_->lock);
    if (proc_->status) return;
    ::kill(-proc_->pid, sig);
    ::kill(proc_->pid, sig);  // in case the child left its group
}

void Child::kill() { signal(SIGKILL); }

ExitStatus Child::kill_and_wait() {
    kill();
    return wait();
}

// ---------------------------------------------------------------- spawn

Result<Child> spawn(const SpawnOptions& options) {
    const std::string name = options.argv.empty() ? std::string() : options.argv.front();
    auto failed = [&](const Error& cause) { return fail(cause.wrap("Can't start " + name)); };
    if (name.empty()) return fail(Error("Can't start a program", {"no program was named"}));

    ExecPlan plan;
    auto program = find_program(name);
    if (!program) return failed(Error::from_errno(ENOENT));
    plan.program = *program;
    plan.argv_store = options.argv;
    plan.env_store = merged_env(options.env);
    // Pointers are taken only now that the stores are complete; adding a string later could move
    // them. The closing null pointers are how execve finds the end of each list.
    for (auto& a : plan.argv_store) plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    for (auto& e : plan.env_store) plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    plan.cwd = options.cwd.string();
    plan.below_normal = options.below_normal_priority;
    // exec_child() compares this with getppid(), which names the process and not the thread, so it
    // matches although the spawner thread does the fork.
    plan.parent = ::getpid();

    std::array<StreamEnds, 3> streams;
    const std::array<const Stdio*, 3> requested_streams{&options.in, &options.out, &options.err};
    for (std::size_t i = 0; i < 3; ++i) {
        auto ends = open_stream(*requested_streams[i], i == 0);
        if (!ends) return failed(ends.error());
        streams[i] = std::move(*ends);
        plan.stdio[i] = streams[i].child.get();
    }
    int error_fds[2];
    // Both ends are close-on-exec: a successful execve closes the child's writing end, which
    // exec_error() sees as end of file.
    if (::pipe2(error_fds, O_CLOEXEC) != 0) return failed(Error::from_errno(errno));
    UniqueFd error_read(error_fds[0]);
    UniqueFd error_write(error_fds[1]);
    plan.error_pipe = error_write.get();

    int pid = fork_on_spawner(plan);
    if (pid < 0) return failed(Error::from_errno(-pid));
    // Must come before exec_error(): while this process held a writing end, its read would never
    // reach end of file after a successful start.
    error_write.reset();
    // For the same reason the child's pipe ends are closed here, or readers of its output would
    // wait forever.
    for (auto& s : streams) s.child.reset();

    if (auto err = exec_error(error_read.get())) {
        (void)reap_now(pid);
        return failed(Error::from_errno(*err));
    }
    // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
    Child child(pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    child.in = std::move(streams[0].parent);
    child.out = std::move(streams[1].parent);
    child.err = std::move(streams[2].parent);
    return child;
}

// ---------------------------------------------------------------- output

namespace {

// Appends what one read gives; false at end of file or on an error.
bool read_some(int fd, std::string& into, std::size_t cap, bool& truncated) {
    char buf[65536];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    // With a cap of 10, 8 bytes held and 5 read, 2 are kept, 3 dropped and truncated is set.
    // Output of exactly the cap is not marked as truncated.
    std::size_t room = cap > into.size() ? cap - into.size() : 0;
    std::size_t keep = std::min(room, static_cast<std::size_t>(n));
    into.append(buf, keep);
    if (keep < static_cast<std::size_t>(n)) truncated = true;
    return true;
}

}  // namespace

std::string read_all_capped(int fd, std::size_t cap, bool* truncated) {
    std::string out;
    bool dropped = false;
    while (read_some(fd, out, cap, dropped)) {}
    if (truncated) *truncated = dropped;
    return out;
}

Result<RunOutput> run(SpawnOptions options, const RunLimits& limits) {
    options.out = Stdio::pipe();
    options.err = Stdio::pipe();
    auto child = spawn(options);
    if (!child) return fail(child.error());
    child->in.reset();

    RunOutput result;
    const auto deadline = limits.time_limit ? std::optional(SystemClock::instance().deadline_in(*limits.time_limit))
                                            : std::nullopt;
    // Milliseconds in poll's terms: -1 waits without limit, 0 means the time is up. The upper
    // clamp keeps a very long limit within an int.
    auto left_ms = [&]() -> int {
        if (!deadline) return -1;
        return static_cast<int>(std::clamp<Millis::rep>(deadline->left().count(), 0, 1 << 30));
    };
    // A stop is looked at between waits of at most this long.
    constexpr int kStopLookMs = 100;
    // With 250 ms left this gives 100 when a stop is possible and 250 when not; with neither a
    // limit nor a possible stop it gives -1.
    auto wait_ms = [&]() -> int {
        const int left = left_ms();
        if (!limits.stop.stop_possible()) return left;
        return left < 0 ? kStopLookMs : std::min(left, kStopLookMs);
    };

    std::array<UniqueFd*, 2> pipes{&child->out, &child->err};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    std::array<bool*, 2> cut{&result.out_truncated, &result.err_truncated};
    const std::array<std::size_t, 2> caps{limits.out_cap, limits.err_cap};
    // Runs until both streams reach end of file, not until the child exits: a descendant that
    // still holds a pipe keeps the loop going. Polling both together keeps the child from blocking
    // on one full pipe while the other is read.
    while (child->out || child->err) {
        if (limits.stop.stop_requested()) {
            result.stopped = true;
            break;
        }
        std::array<pollfd, 2> polls{};
        // A closed stream has a negative descriptor, which poll skips.
        for (std::size_t i = 0; i < 2; ++i) polls[i] = {pipes[i]->get(), POLLIN, 0};
        if (left_ms() == 0) break;
        int ready = ::poll(polls.data(), polls.size(), wait_ms());
        if (ready < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < 2; ++i) {
            // Any event leads to a read, including a hang-up without data, where the read gives
            // end of file and the stream is closed. After an interrupted poll revents is still 0,
            // so nothing is read.
            if (polls[i].fd < 0 || polls[i].revents == 0) continue;
            if (!read_some(polls[i].fd, *sinks[i], caps[i], *cut[i])) pipes[i]->reset();
        }
    }
    if (result.stopped) {
        result.status = child->kill_and_wait();
    } else if (!deadline) {
        result.status = child->wait();
    } else if (auto status = child->wait_for(Millis(left_ms()))) {
        result.status = *status;
    } else {
        // Reached also when both streams closed early but the child outlived the rest of its time.
        result.timed_out = true;
        result.status = child->kill_and_wait();
    }
    return result;
}

void kill_all_children() noexcept {
    for (auto& slot : g_registry) {
        pid_t pid = slot.load(std::memory_order_relaxed);
        // The test for a positive pid matters: kill with 0 would signal this program's own process
        // group.
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
    }
}

// Reads the slots one after another without a lock, so the count is approximate while other
// threads start or reap children.
std::size_t registered_children() {
    std::size_t n = 0;
    for (auto& slot : g_registry)
        if (slot.load() > 0) ++n;
    return n;
}

}  // namespace tickreel::platform
