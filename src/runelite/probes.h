// What RuneLite's surroundings tell about where it keeps its files: the running client's command line,
// the options in environment variables and the launcher's settings. Every probe answers nothing when
// it can't find out; none reports an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/procfs.h"

namespace tickreel::runelite {

struct LauncherSettings {
    std::vector<std::string> jvmArguments;
    std::vector<std::string> clientArguments;
    std::optional<std::filesystem::path> folder;  // the launcher's own folder
    bool safeMode = false;
    bool reflect = false;  // launchMode "REFLECT": the launcher runs the client in its own JVM
};

// The launcher keeps its settings in ~/.runelite/launcher/settings.json.
LauncherSettings read_launcher();
LauncherSettings read_launcher_in(const std::filesystem::path& folder);

// The arguments (program first) of the RuneLite client that shows the game window: the first window on
// $DISPLAY titled `title` (not the launcher's) and of class `wm_class` when that is not empty, owned by a
// process running "java" or "RuneLite". No such window, or another program's, gives none.
// `proc_root` is replaceable for tests.
std::optional<std::vector<std::string>> running_client_args(
    std::string_view title, std::string_view wm_class, const std::filesystem::path& proc_root = platform::kProcRoot);

// Splits a command line as Java's option variables are written: Unicode white space separates, double
// quotes group, backslashes escape a double quote.
std::vector<std::string> split_command_line(std::string_view text);

// The value of the last argument holding "-Duser.home=", with surrounding double quotes trimmed.
std::optional<std::string> user_home_option(const std::vector<std::string>& arguments);

// An environment variable's value; nothing when missing, not UTF-8, or only (Unicode) white space.
std::optional<std::string> env_text(platform::EnvVar variable);

// The string items of the array under `key` of an object document.
std::vector<std::string> json_string_list(const nlohmann::json& document, std::string_view key);

}  // namespace tickreel::runelite
