/*
 * Checks how the program tells an installed copy from a portable one, by looking for an
 * uninstaller beside the executable, and that the running program can find itself.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "state/this_copy.h"
#include "support/test_support.h"

namespace tickreel::state {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The executable itself needn't exist, as the "gone" row shows: it is portable because no
// uninstaller is found there. Portable is claimed only when the folder is known, so an absent path
// and a bare file name both answer false.
TEST(ThisCopy, PortableOnlyWhenTheProgramsFolderHasNoUninstaller) {
    TempDir dir;
    write_file(dir / "installed/tickreel", "");
    write_file(dir / "installed/uninstall", "");
    write_file(dir / "copied/tickreel", "");
    fs::create_directories(dir / "odd/uninstall");
    write_file(dir / "odd/tickreel", "");
    const struct {
        std::optional<fs::path> executable;
        bool portable;
    } cases[] = {
        {dir / "installed/tickreel", false}, {dir / "copied/tickreel", true},
        {dir / "odd/tickreel", true},                                // a folder named like the uninstaller isn't one
        {dir / "gone/tickreel", true},       {std::nullopt, false},  // where the program lives isn't known
        {fs::path("tickreel"), false},                               // nor its folder
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_portable(c.executable), c.portable) << c.executable.value_or("(none)");
    }
}

TEST(ThisCopy, TheRunningProgramIsFoundWithItsRule) {
    const auto copy = this_copy();
    ASSERT_TRUE(copy.executable.has_value());
    // The name of this test's own binary; renaming that build target means changing it here.
    EXPECT_EQ(copy.executable->filename(), "test_state");
    EXPECT_EQ(copy.portable, is_portable(copy.executable));
}

}  // namespace
}  // namespace tickreel::state
