// Child processes that never outlive the program.
//
// Every child is started by one long-lived "spawner" thread, so PR_SET_PDEATHSIG (which fires when the
// *thread* that forked dies, not the process) only fires when the program itself ends. Each child gets its
// own process group and is kept in a registry whose groups are killed when the program exits. Programs are
// started from an argv, never through a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tickreel::platform {

// What one of the child's standard streams is connected to.
struct Stdio {
    enum class Kind { Null, Pipe, Inherit, File };
    Kind kind = Kind::Null;
    std::filesystem::path file;  // Kind::File: read for stdin; created (mode 0644) for stdout/stderr
    bool append = false;         // Kind::File for stdout/stderr: append instead of truncating

    static Stdio null() { return {}; }
    static Stdio pipe() { return {Kind::Pipe, {}, false}; }
    static Stdio inherit() { return {Kind::Inherit, {}, false}; }
    static Stdio to_file(std::filesystem::path path, bool append = false) {
        return {Kind::File, std::move(path), append};
    }
};

struct SpawnOptions {
    // argv[0] is the program: a path, or a bare name looked up in PATH.
    std::vector<std::string> argv;
    // Working folder; empty keeps the program's own.
    std::filesystem::path cwd;
    // Niceness 10 for work that must not take the machine from the game.
    bool below_normal_priority = false;
    Stdio in = Stdio::null();
    Stdio out = Stdio::null();
    Stdio err = Stdio::null();
    // Variables set (value) or removed (nullopt) on top of the program's own environment.
    std::map<std::string, std::optional<std::string>> env;
};

struct ExitStatus {
    bool exited = false;  // ended by exit(); else killed by `signal`
    int code = 0;
    int signal = 0;
    // Set when the system couldn't say how the child ended (the errno of the wait, for instance ECHILD when
    // something else reaped it): neither `exited` nor `signal` is known then.
    int wait_error = 0;

    bool success() const { return exited && code == 0; }
    bool unknown() const { return wait_error != 0; }
    // "exit code N", "killed by signal N", or the system's error text when it can't tell.
    std::string text() const;
};

// A running (or finished but not yet reaped) child. Destroying a Child that has not been reaped kills
// its process group and reaps it, so no zombie and no stray process is left behind.
// One thread may wait while another signals or kills: a signal never reaches a reaped (and perhaps
// reused) pid. Moving a Child is not safe while another thread uses it.
class Child {
public:
    Child();
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const;
    bool reaped() const;

    // The parent's ends of the pipes asked for with Stdio::pipe(); invalid otherwise.
    // Move them out (std::move(child.out)) to read them on another thread.
    UniqueFd in;
    UniqueFd out;
    UniqueFd err;

    // The exit status when the child has ended (reaping it), none while it runs.
    std::optional<ExitStatus> try_wait();
    // Waits at most `limit` for the child to end; none when it still runs at the limit.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
    // Waits as long as it takes.
    ExitStatus wait();
    // SIGKILL to the child's whole process group (no effect once reaped).
    void kill();
    // Sends `sig` to the child's process group (no effect once reaped).
    void signal(int sig);
    // kill() then wait().
    ExitStatus kill_and_wait();

    struct Proc;  // the pid, its pidfd and the exit status, under one lock

private:
    friend Result<Child> spawn(const SpawnOptions& options);
    Child(pid_t pid, int pidfd);
    std::optional<ExitStatus> finish_if_ended(bool block);
    void reset();

    std::unique_ptr<Proc> proc_;
};

// Starts a child through the spawner thread and registers it. Fails with "Can't start {program}: {error}"
// when the program can't be found or executed, or a stdio file can't be opened.
Result<Child> spawn(const SpawnOptions& options);

// Where `name` is run from: itself when it holds a '/', else the first executable of that name in the
// folders of $PATH (a default list when $PATH is unset or empty).
std::optional<std::string> find_program(const std::string& name);

// Reads `fd` to its end, keeping at most `cap` bytes (the rest is read and dropped so the writer never
// blocks). Sets `*truncated` when bytes were dropped.
std::string read_all_capped(int fd, std::size_t cap, bool* truncated = nullptr);

struct RunLimits {
    std::optional<std::chrono::milliseconds> time_limit;  // none: no limit
    std::size_t out_cap = 1u << 20;
    std::size_t err_cap = 1u << 20;
    std::stop_token stop;  // a stop kills the child within about 100 ms
};

struct RunOutput {
    ExitStatus status;
    std::string out;
    std::string err;
    bool timed_out = false;  // the limit passed and the child was killed
    bool stopped = false;    // a stop was asked for and the child was killed
    bool out_truncated = false;
    bool err_truncated = false;
};

// Runs a program to its end, capturing stdout and stderr (whatever `options` says for them) and killing
// it when the time limit passes or a stop is asked for. stdin is /dev/null unless `options` asks otherwise
// (a pipe is closed at once).
Result<RunOutput> run(SpawnOptions options, const RunLimits& limits = {});

// SIGKILL to every registered child's process group. Async-signal-safe, so a crash handler may call it;
// also run by an atexit handler installed with the first spawn.
void kill_all_children() noexcept;

// Number of registered (started, not yet reaped) children.
std::size_t registered_children();

}  // namespace tickreel::platform
