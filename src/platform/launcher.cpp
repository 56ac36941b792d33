#include "platform/launcher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/environment.h"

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

}  // namespace

Status open_with_desktop(const std::string& target) {
    const auto opener = on_path("xdg-open");
    if (!opener) return fail("xdg-open isn't installed");
    const char* argv[] = {opener->c_str(), target.c_str(), nullptr};
    // Two forks: the opener's parent ends at once and is reaped here, so the opener belongs to no one
    // of ours and outlives the program.
    const pid_t child = ::fork();
    if (child < 0) return fail(Error::from_errno(errno, "Can't start xdg-open"));
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return {};
}

}  // namespace tickreel::platform
