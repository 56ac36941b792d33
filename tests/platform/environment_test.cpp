/*
 * Checks that each listed variable is read under its exact name, and that a PATH value is cut down
 * to its absolute folders.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tickreel::platform {
namespace {

TEST(Environment, ReadsEachVariableByItsName) {
    const struct {
        EnvVar variable;
        const char* name;
    } cases[] = {
        {EnvVar::path, "PATH"},
        {EnvVar::display, "DISPLAY"},
        {EnvVar::home, "HOME"},
        {EnvVar::xdg_config_home, "XDG_CONFIG_HOME"},
        {EnvVar::xdg_data_home, "XDG_DATA_HOME"},
        {EnvVar::xdg_runtime_dir, "XDG_RUNTIME_DIR"},
        {EnvVar::data_folder, "TICKREEL_DATA"},
        {EnvVar::window_title, "TICKREEL_WINDOW"},
        {EnvVar::site_origin, "TICKREEL_SITE_ORIGIN"},
        {EnvVar::site_ca_file, "TICKREEL_SITE_CA_FILE"},
        {EnvVar::refuse_dir_watcher, "TICKREEL_REFUSE_DIR_WATCHER"},
        {EnvVar::page_test_script, "TICKREEL_PAGE_TEST_SCRIPT"},
        {EnvVar::java_options, "_JAVA_OPTIONS"},
        {EnvVar::java_tool_options, "JAVA_TOOL_OPTIONS"},
        {EnvVar::runelite_vm_args, "RUNELITE_VMARGS"},
        {EnvVar::item_icon_base, "TICKREEL_ITEM_ICON_BASE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(env_name(c.variable), c.name);
        {
            // Unset first, so that a value from the surrounding environment can't decide the
            // result.
            testing::ScopedEnv unset(c.name, std::nullopt);
            EXPECT_EQ(env_value(c.variable), std::nullopt);
        }
        // The spaces at both ends must survive: env_value hands the value over untrimmed.
        testing::ScopedEnv set(c.name, " a value ");
        EXPECT_EQ(env_value(c.variable), " a value ");
    }
}

TEST(Environment, KeepsOnlyTheAbsoluteFoldersOfAPath) {
    // Empty parts and relative folders are dropped, since both would be looked up from the current
    // folder. The third value splits into /usr/local/bin, an empty part, relative/bin, /usr/bin
    // and another empty part, which leaves two folders in their original order.
    const struct {
        const char* value;
        std::vector<std::filesystem::path> folders;
    } cases[] = {
        {"", {}},
        {"/usr/bin", {"/usr/bin"}},
        {"/usr/local/bin::relative/bin:/usr/bin:", {"/usr/local/bin", "/usr/bin"}},
        {".:bin", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(absolute_path_folders(c.value), c.folders) << c.value;
    }
}

}  // namespace
}  // namespace tickreel::platform
