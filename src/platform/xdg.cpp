/*
 * Works out where the user's folders are from environment variables, the password database and the
 * `user-dirs.dirs` file. The variables are read through `absolute_env`, so an unset variable and a
 * relative value are treated alike and lead to the next source or to none. Nothing here checks
 * that a folder exists.
 */
#include "platform/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/environment.h"

namespace tickreel::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(EnvVar variable) {
    auto value = env_value(variable);
    if (!value || !value->starts_with('/')) return std::nullopt;
    return fs::path(std::move(*value));
}

std::optional<fs::path> videos_value(std::string_view quoted, const fs::path& home) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    std::string_view value = quoted.substr(1, quoted.size() - 2);
    // With home /home/u, "$HOME/Videos" loses its first five characters and becomes
    // /home/u/Videos; a relative value such as "Videos" fails the next check.
    std::string path = value.starts_with("$HOME") ? home.string() + std::string(value.substr(5)) : std::string(value);
    if (path.empty() || path.front() != '/') return std::nullopt;
    return fs::path(path);
}

}  // namespace

std::optional<fs::path> home_from_env() { return absolute_env(EnvVar::home); }

std::optional<fs::path> home_folder() {
    if (auto home = home_from_env()) return home;
    // The entry lies in storage that later password lookups may reuse, so the folder is copied
    // into a path at once.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return fs::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> xdg_data_home() { return absolute_env(EnvVar::xdg_data_home); }

std::optional<fs::path> config_home() {
    if (auto config = absolute_env(EnvVar::xdg_config_home)) return config;
    if (auto home = home_folder()) return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> data_home() {
    if (auto data = xdg_data_home()) return data;
    if (auto home = home_folder()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> xdg_runtime_dir() { return absolute_env(EnvVar::xdg_runtime_dir); }

std::optional<fs::path> xdg_videos_dir(const fs::path& home) {
    const fs::path config = absolute_env(EnvVar::xdg_config_home).value_or(home / ".config");
    std::ifstream in(config / "user-dirs.dirs");
    constexpr std::string_view kKey = "XDG_VIDEOS_DIR=";
    for (std::string line; std::getline(in, line);) {
        std::string_view rest = text::trim(line);
        // The first matching line decides: if its value is refused, the answer is none and later
        // lines aren't read.
        if (rest.starts_with(kKey)) return videos_value(rest.substr(kKey.size()), home);
    }
    return std::nullopt;
}

}  // namespace tickreel::platform
