// For checks of code that, when broken, blocks for good (opening a FIFO waits for its other end): the
// check runs in a forked copy that an alarm ends, so it fails instead of hanging the tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tickreel::testing {

// Whether `check`, run in a forked copy, answered true within 30 s.
inline bool answers_in_time(const std::function<bool()>& check) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(30);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tickreel::testing
