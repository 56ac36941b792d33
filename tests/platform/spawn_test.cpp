#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "platform/spawn.h"
#include "support/test_support.h"

namespace tickreel {
namespace {

using namespace std::chrono_literals;
using platform::SpawnOptions;
using platform::Stdio;

SpawnOptions sh(const std::string& script) { return SpawnOptions{.argv = {"sh", "-c", script}}; }

// Signal 0 also succeeds for a zombie, so the state letter in /proc decides. The program name in
// that line may itself hold spaces or brackets, which is why the search is for the last ')': in
// "42 (sleep) S 1" it is at index 9 and the state at 11. A file that can't be read gives an empty
// line and counts as not alive.
bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

TEST(Spawn, RunCapturesOutputErrorsAndExitCode) {
    auto out = platform::run(sh("echo out; echo err >&2; exit 3"));
    ASSERT_TRUE(out) << error_text(out.error());
    EXPECT_EQ(out->out, "out\n");
    EXPECT_EQ(out->err, "err\n");
    EXPECT_TRUE(out->status.exited);
    EXPECT_EQ(out->status.code, 3);
    EXPECT_EQ(out->status.text(), "exit code 3");
    EXPECT_FALSE(out->timed_out);
}

TEST(Spawn, AMissingProgramIsAnErrorValue) {
    auto child = platform::spawn(SpawnOptions{.argv = {"tickreel-no-such-program"}});
    ASSERT_FALSE(child);
    EXPECT_EQ(error_text(child.error()),
              "Can't start tickreel-no-such-program: No such file or directory (os error 2)");

    // This path exists but can't be executed, so the start fails with error 13 where the missing
    // program gave 2. Neither attempt may leave an entry among the registered children.
    auto not_exec = platform::spawn(SpawnOptions{.argv = {"/dev/null"}});
    ASSERT_FALSE(not_exec);
    EXPECT_EQ(error_text(not_exec.error()), "Can't start /dev/null: Permission denied (os error 13)");
    EXPECT_EQ(platform::registered_children(), 0u);
}

TEST(Spawn, TimeLimitKillsTheChild) {
    auto out = platform::run(SpawnOptions{.argv = {"sleep", "30"}}, {.time_limit = 200ms});
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->timed_out);
    EXPECT_FALSE(out->status.exited);
    EXPECT_EQ(out->status.signal, SIGKILL);
}

TEST(Spawn, OutputBeyondTheCapIsReadAndDropped) {
    // 300,000 bytes are more than a pipe holds by default. Were reading to stop at the cap, `head`
    // would block or die of SIGPIPE; its success shows that the rest was drained.
    auto out = platform::run(SpawnOptions{.argv = {"head", "-c", "300000", "/dev/zero"}}, {.out_cap = 1000});
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->status.success());
    EXPECT_EQ(out->out.size(), 1000u);
    EXPECT_TRUE(out->out_truncated);
    EXPECT_FALSE(out->err_truncated);
}

TEST(Spawn, PipesFilesWorkingFolderAndEnvironment) {
    testing::TempDir dir;
    auto cat = platform::spawn(SpawnOptions{.argv = {"cat"}, .in = Stdio::pipe(), .out = Stdio::pipe()});
    ASSERT_TRUE(cat);
    ASSERT_EQ(::write(cat->in.get(), "hello", 5), 5);
    // `cat` ends only when its input does, so the write end must be closed before its output is
    // read to the end.
    cat->in.reset();
    EXPECT_EQ(platform::read_all_capped(cat->out.get(), 100), "hello");
    EXPECT_TRUE(cat->wait().success());

    // `${TICKREEL_T2-unset}` prints "unset" only for a variable that doesn't exist; an empty one
    // would print nothing.
    auto opts = sh("pwd; echo \"$TICKREEL_T1|${TICKREEL_T2-unset}\"; echo e >&2");
    opts.cwd = dir.path();
    opts.env = {{"TICKREEL_T1", "one"}, {"TICKREEL_T2", std::nullopt}};
    opts.out = Stdio::to_file(dir / "out.txt");
    // Both streams go to one file, and the expected text has the error line after the two output
    // lines, so this stream must add to the file and not write over its start.
    opts.err = Stdio::to_file(dir / "out.txt", true);
    // The variable exists in the parent when the child starts, so only the nullopt entry in
    // opts.env can make the child see it as unset.
    testing::ScopedEnv t2("TICKREEL_T2", "present");
    auto child = platform::spawn(opts);
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->wait().success());
    EXPECT_EQ(testing::read_text(dir / "out.txt"), dir.path().string() + "\none|unset\ne\n");

    auto bad = platform::spawn(SpawnOptions{.argv = {"cat"}, .in = Stdio::to_file(dir / "missing")});
    ASSERT_FALSE(bad);
    EXPECT_EQ(error_text(bad.error()),
              "Can't start cat: Can't open " + (dir / "missing").string() + ": No such file or directory (os error 2)");
}

TEST(Spawn, ChildHasItsOwnGroupLowerPriorityAndDefaultSignals) {
    // An ignored signal stays ignored across exec. Setting this before the children start makes
    // the `yes` check below depend on spawn restoring the default.
    std::signal(SIGPIPE, SIG_IGN);
    auto opts = SpawnOptions{.argv = {"sleep", "30"}, .below_normal_priority = true};
    auto child = platform::spawn(opts);
    ASSERT_TRUE(child);
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    errno = 0;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(child->pid())), 10);
    EXPECT_EQ(platform::registered_children(), 1u);
    // A wait that runs out gives an empty result and leaves the child running, still to be killed
    // through the same handle.
    EXPECT_FALSE(child->wait_for(50ms));
    auto status = child->kill_and_wait();
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_EQ(status.text(), "killed by signal 9");
    EXPECT_EQ(platform::registered_children(), 0u);

    // `yes` dies of SIGPIPE when its reader goes away, unless it inherited an ignored SIGPIPE.
    auto yes = platform::spawn(SpawnOptions{.argv = {"yes"}, .out = Stdio::pipe()});
    ASSERT_TRUE(yes);
    yes->out.reset();
    // The limit turns a `yes` that never dies into a failed test instead of a hang.
    auto ended = yes->wait_for(10s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->signal, SIGPIPE);
}

TEST(Spawn, DroppingAChildKillsAndReapsIt) {
    pid_t pid;
    {
        auto child = platform::spawn(SpawnOptions{.argv = {"sleep", "30"}});
        ASSERT_TRUE(child);
        pid = child->pid();
        EXPECT_TRUE(alive(pid));
    }
    EXPECT_NE(::kill(pid, 0), 0);  // gone, not a zombie
    EXPECT_EQ(platform::registered_children(), 0u);
}

TEST(Spawn, AnotherThreadCanKillAChildThatIsBeingWaitedFor) {
    auto child = platform::spawn(SpawnOptions{.argv = {"sleep", "30"}});
    ASSERT_TRUE(child);
    std::optional<platform::ExitStatus> status;
    // The kill may come before or after this thread has entered wait(), and both orders must give
    // the same status. The status is read only after join(), so the threads don't race on it.
    std::thread waiter([&] { status = child->wait(); });
    child->kill();
    waiter.join();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_TRUE(child->reaped());
    child->kill();  // no effect once reaped
    // A process can be reaped only once, so a second wait has to answer from the status remembered
    // by the first.
    EXPECT_EQ(child->wait().signal, SIGKILL);
}

TEST(Spawn, KillAllEndsEveryRegisteredChild) {
    auto a = platform::spawn(SpawnOptions{.argv = {"sleep", "30"}});
    auto b = platform::spawn(sh("sleep 30 & wait"));  // the grandchild shares the group
    ASSERT_TRUE(a && b);
    platform::kill_all_children();
    EXPECT_EQ(a->wait().signal, SIGKILL);
    EXPECT_EQ(b->wait().signal, SIGKILL);
}

// How the stand-in program ends after its asking thread has started a child and finished.
enum class Ending { Sigkill, NormalExit };

// Forks a stand-in for the program: a thread asks for `sleep 60` and ends; the stand-in reports the pid.
// The test process is a subreaper, so the orphaned child comes back to it and can be waited for.
void expect_child_dies_with_program(Ending ending) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(fds[0]);
        ::close(go[1]);
        pid_t pid = -1;
        std::thread asker([&] {
            auto child = platform::spawn(SpawnOptions{.argv = {"sleep", "60"}});
            if (child) {
                pid = child->pid();
                // Destroying a Child kills its process, so the handle moves to a heap object that
                // is never deleted and outlives the thread.
                new platform::Child(std::move(*child));  // left running on purpose
            }
        });
        // The pid is reported only after the asking thread has ended. On Linux a parent-death
        // signal is tied to the thread that made the child, so a child started straight from that
        // thread with such a signal would already be dying here.
        asker.join();
        (void)!::write(fds[1], &pid, sizeof pid);
        char c;
        (void)!::read(go[0], &c, 1);
        if (ending == Ending::NormalExit) std::exit(0);
        ::pause();
        ::_exit(0);
    }
    ::close(fds[1]);
    ::close(go[0]);
    pid_t pid = -1;
    ASSERT_EQ(::read(fds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    ::close(fds[0]);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(alive(pid)) << "the child must outlive the thread that asked for it";

    if (ending == Ending::Sigkill) ::kill(program, SIGKILL);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    pid_t reaped = 0;
    while (reaped == 0 && std::chrono::steady_clock::now() < deadline) {
        // Gives 0 while the child still runs, its pid once it is reaped, and -1 on an error, which
        // also ends the loop and fails the check below.
        reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(10ms);
    }
    // After the deadline the child is cleaned up here, but `reaped` stays 0 so that the test still
    // fails.
    if (reaped == 0) ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
    ASSERT_EQ(reaped, pid) << "the child outlived the program";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(Spawn, ChildDiesWhenTheProgramIsKilledAfterTheAskingThreadEnded) {
    expect_child_dies_with_program(Ending::Sigkill);
}

TEST(Spawn, ChildDiesWhenTheProgramExits) { expect_child_dies_with_program(Ending::NormalExit); }

}  // namespace
}  // namespace tickreel
