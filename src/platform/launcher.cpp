#include "platform/launcher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <optional>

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
