// Where the desktop keeps the user's files: the home folder, the XDG base folders and the XDG user
// folders. Each answer is none when the system doesn't say, or says something that isn't an absolute path.
#pragma once

#include <filesystem>
#include <optional>

namespace tickreel::platform {

// $HOME.
std::optional<std::filesystem::path> home_from_env();
// $HOME, else the password database's entry for this user.
std::optional<std::filesystem::path> home_folder();
// $XDG_DATA_HOME.
std::optional<std::filesystem::path> xdg_data_home();
// $XDG_CONFIG_HOME, else the home folder's .config.
std::optional<std::filesystem::path> config_home();
// $XDG_DATA_HOME, else the home folder's .local/share.
std::optional<std::filesystem::path> data_home();
// $XDG_RUNTIME_DIR.
std::optional<std::filesystem::path> xdg_runtime_dir();
// XDG_VIDEOS_DIR from user-dirs.dirs in $XDG_CONFIG_HOME, else in `home`/.config: a shell-style
// assignment whose quoted value starts with "$HOME" (standing for `home`) or is absolute.
std::optional<std::filesystem::path> xdg_videos_dir(const std::filesystem::path& home);

}  // namespace tickreel::platform
