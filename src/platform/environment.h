// The environment variables the program reads, read here only: the program search path, the X display,
// the home and XDG folders, the TICKREEL_* overrides and the Java options RuneLite may be started with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tickreel::platform {

enum class EnvVar {
    path,                // PATH
    display,             // DISPLAY
    home,                // HOME
    user,                // USER
    xdg_config_home,     // XDG_CONFIG_HOME
    xdg_data_home,       // XDG_DATA_HOME
    xdg_runtime_dir,     // XDG_RUNTIME_DIR
    data_folder,         // TICKREEL_DATA
    window_title,        // TICKREEL_WINDOW
    site_origin,         // TICKREEL_SITE_ORIGIN (test builds only)
    site_ca_file,        // TICKREEL_SITE_CA_FILE (test builds only)
    update_public_key,   // TICKREEL_UPDATE_PUBLIC_KEY (builds without a site only)
    refuse_dir_watcher,  // TICKREEL_REFUSE_DIR_WATCHER (test builds only: no change notifications)
    test_panic,          // TICKREEL_TEST_PANIC (test builds only)
    test_install_stop,   // TICKREEL_TEST_INSTALL_STOP (test builds only: an install stops at that step)
    test_kill_at,        // TICKREEL_TEST_KILL_AT (test builds only: the program kills itself at that write step)
    page_test_script,    // TICKREEL_PAGE_TEST_SCRIPT (tests)
    test_unhurried,      // TICKREEL_TEST_UNHURRIED (test builds only: tick finding's and the close question's time limits never run out)
    test_download_hold,  // TICKREEL_TEST_DOWNLOAD_HOLD (test builds only: a hold raised as an import downloads)
    java_options,        // _JAVA_OPTIONS
    java_tool_options,   // JAVA_TOOL_OPTIONS
    runelite_vm_args,    // RUNELITE_VMARGS
    runelite_args,       // RUNELITE_ARGS
    proc_root,           // TICKREEL_PROC_ROOT (tests: a /proc holding only the processes a test shows)
    item_icon_base,      // TICKREEL_ITEM_ICON_BASE (test builds only)
};

// The variable's name in the environment.
std::string_view env_name(EnvVar variable);

// The variable's value as the environment holds it; none when it is unset.
std::optional<std::string> env_value(EnvVar variable);

// The absolute folders of a PATH value, in order. Empty and relative entries name the working folder,
// which is nobody's choice of a program, and are left out.
std::vector<std::filesystem::path> absolute_path_folders(std::string_view path_value);

}  // namespace tickreel::platform
