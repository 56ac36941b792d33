/*
 * Checks the desktop entries for starting at login and for opening links, and the quoting of the
 * Exec line they carry. The tests that write entries first point the XDG variables into a
 * temporary folder, so the paths they ask for lie there and not in the user's own folders.
 */
#include <gtest/gtest.h>

#include "platform/desktop_entries.h"
#include "support/test_support.h"

namespace tickreel::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(DesktopEntries, TheExecLineQuotesAPathOnlyWhenItMust) {
    // A space, quote, dollar sign or backslash needs more than the bare path. Escaping has two
    // layers, one for the quotes and one for the entry's string value, so one backslash becomes
    // two and then four. A percent sign is doubled with or without quotes, because a single one
    // starts a field code such as %u.
    const struct {
        std::string path;
        std::string exec;
    } cases[] = {
        {"/opt/tickreel/tickreel", "/opt/tickreel/tickreel %u"},
        {"/opt/100%/tickreel", "/opt/100%%/tickreel %u"},
        {"/home/me/My Games/tickreel", R"("/home/me/My Games/tickreel" %u)"},
        {"/home/me/a $b/tickreel", R"("/home/me/a \\$b/tickreel" %u)"},
        {"/home/me/q\"uote/t", R"("/home/me/q\\"uote/t" %u)"},
        {"/home/me/back\\slash/t", R"("/home/me/back\\\\slash/t" %u)"},
        {"/home/me/50% off/t", R"("/home/me/50%% off/t" %u)"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec(c.path, "%u"), c.exec) << c.path;
    // A line break would end the entry's line, so such a path has no Exec form and gives no value.
    EXPECT_EQ(desktop_exec("/home/me/line\nbreak/t", "%u"), std::nullopt);
}

TEST(DesktopEntries, StartAtLoginIsOnWhileItsEntryIsThereAndNotHidden) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    const auto entry = autostart_entry_path();
    ASSERT_EQ(entry, dir / "config" / "autostart" / "tickreel.desktop");
    StartAtLogin login(*entry, "/opt/tickreel/tickreel");
    EXPECT_EQ(login.is_enabled(), false);
    ASSERT_TRUE(login.set_enabled(true));
    EXPECT_EQ(login.is_enabled(), true);
    EXPECT_EQ(desktop_entry_value(*entry, "Exec"), "/opt/tickreel/tickreel --minimized");
    // The file stays in place, but Hidden=true makes it count as switched off.
    testing::write_text(*entry, testing::read_text(*entry) + "Hidden=true\n");
    EXPECT_EQ(login.is_enabled(), false);
    ASSERT_TRUE(login.set_enabled(false));
    EXPECT_FALSE(fs::exists(*entry));
    // Switching off with no entry left still succeeds.
    EXPECT_TRUE(login.set_enabled(false));
}

TEST(DesktopEntries, TheLinkHandlerIsRegisteredOnlyWithOurExactExec) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    // Cleared so that the outcome doesn't depend on the desktop the tests run under.
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
    const auto handler = link_handler_path();
    ASSERT_EQ(handler, dir / "data" / "applications" / "tickreel-link.desktop");
    EXPECT_EQ(link_handler_registered(*handler, "/opt/t %u"), false);
    ASSERT_TRUE(register_link_handler(*handler, "/opt/t %u"));
    EXPECT_EQ(desktop_entry_value(*handler, "MimeType"), "x-scheme-handler/tickreel;");
    EXPECT_EQ(link_handler_registered(*handler, "/opt/t %u"), true);
    // Only the case of one letter differs, which is enough: an entry that starts a program at
    // another path doesn't count as ours.
    EXPECT_EQ(link_handler_registered(*handler, "/opt/T %u"), false);
}

}  // namespace
}  // namespace tickreel::platform
