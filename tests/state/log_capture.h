// The log has one slot per process, so a test that checks log lines runs the code in a forked copy
// of itself whose log goes to a file of the test's own.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "state/core/log.h"
#include "support/test_support.h"

namespace tickreel::testing {

// In a forked copy whose log slot was already filled by an earlier test, points that descriptor
// (found by its file name, "app.log" or "app.log (deleted)") at `file`.
inline void redirect_open_log(const std::filesystem::path& file) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (ec || target == file || !target.filename().string().starts_with("app.log")) continue;
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ::dup2(fd, std::stoi(entry.path().filename().string()));
        ::close(fd);
    }
}

// The text of each line `action` logs, without the time stamp.
inline std::vector<std::string> logged_lines(const std::function<void()>& action) {
    TempDir dir;
    const auto file = dir / "app.log";
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!state::open_log(file)) ::_exit(2);
        redirect_open_log(file);
        action();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::vector<std::string> lines;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"<the forked test copy failed>"};
    std::istringstream in(read_text(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 24 ? line.substr(24) : "");
    return lines;
}

}  // namespace tickreel::testing
