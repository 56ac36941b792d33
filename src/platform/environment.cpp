/*
 * Maps each EnvVar to its name through one table and reads values with getenv; it also splits PATH
 * values. Lookups scan the table in order, and env_value depends on finding a row, since its
 * result goes straight to getenv.
 */
#include "platform/environment.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace tickreel::platform {

namespace {

// The count is written out: one row too many fails to compile, while one too few leaves a blank
// pair at the end. A new EnvVar needs both a row and a higher count.
constexpr std::array<std::pair<EnvVar, std::string_view>, 25> kNames{{
    {EnvVar::path, "PATH"},
    {EnvVar::display, "DISPLAY"},
    {EnvVar::home, "HOME"},
    {EnvVar::user, "USER"},
    {EnvVar::xdg_config_home, "XDG_CONFIG_HOME"},
    {EnvVar::xdg_data_home, "XDG_DATA_HOME"},
    {EnvVar::xdg_runtime_dir, "XDG_RUNTIME_DIR"},
    {EnvVar::data_folder, "TICKREEL_DATA"},
    {EnvVar::window_title, "TICKREEL_WINDOW"},
    {EnvVar::site_origin, "TICKREEL_SITE_ORIGIN"},
    {EnvVar::site_ca_file, "TICKREEL_SITE_CA_FILE"},
    {EnvVar::update_public_key, "TICKREEL_UPDATE_PUBLIC_KEY"},
    {EnvVar::refuse_dir_watcher, "TICKREEL_REFUSE_DIR_WATCHER"},
    {EnvVar::test_panic, "TICKREEL_TEST_PANIC"},
    {EnvVar::test_install_stop, "TICKREEL_TEST_INSTALL_STOP"},
    {EnvVar::test_kill_at, "TICKREEL_TEST_KILL_AT"},
    {EnvVar::page_test_script, "TICKREEL_PAGE_TEST_SCRIPT"},
    {EnvVar::test_unhurried, "TICKREEL_TEST_UNHURRIED"},
    {EnvVar::test_download_hold, "TICKREEL_TEST_DOWNLOAD_HOLD"},
    {EnvVar::java_options, "_JAVA_OPTIONS"},
    {EnvVar::java_tool_options, "JAVA_TOOL_OPTIONS"},
    {EnvVar::runelite_vm_args, "RUNELITE_VMARGS"},
    {EnvVar::runelite_args, "RUNELITE_ARGS"},
    {EnvVar::proc_root, "TICKREEL_PROC_ROOT"},
    {EnvVar::item_icon_base, "TICKREEL_ITEM_ICON_BASE"},
}};

}  // namespace

std::string_view env_name(EnvVar variable) {
    for (const auto& [known, name] : kNames) {
        if (known == variable) return name;
    }
    // The data of this empty view is a null pointer, which getenv must not be given.
    return {};
}

std::optional<std::string> env_value(EnvVar variable) {
    // Every name in the table ends where the literal ends, so its data is a terminated string.
    const char* value = std::getenv(env_name(variable).data());
    if (value == nullptr) return std::nullopt;
    // A variable that is set but empty gives an empty string, not none.
    return std::string(value);
}

std::vector<std::filesystem::path> absolute_path_folders(std::string_view path_value) {
    std::vector<std::filesystem::path> out;
    for (;;) {
        const auto colon = path_value.find(':');
        const std::string_view folder = path_value.substr(0, colon);
        if (folder.starts_with('/')) out.emplace_back(folder);
        // Tested after the folder is taken, so the last entry counts too: "/usr/bin::bin:/opt"
        // gives /usr/bin and /opt, dropping the empty entry and "bin".
        if (colon == std::string_view::npos) return out;
        path_value.remove_prefix(colon + 1);
    }
}

}  // namespace tickreel::platform
