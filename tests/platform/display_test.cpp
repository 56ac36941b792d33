/*
 * Checks how the DISPLAY variable and the headless switch together decide the display's name and
 * the headless flag; an empty variable counts the same as an unset one.
 */
#include "platform/display.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tickreel::platform {
namespace {

TEST(Display, DecidedFromDisplayAndTheHeadlessSwitch) {
    struct Case {
        std::optional<std::string> env;
        bool force_headless;
        std::string name;
        bool headless;
    } cases[] = {
        {":5", false, ":5", false},
        {":5", true, ":5", true},  // recording still uses the display
        {"", false, "", true},
        {std::nullopt, false, "", true},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv display("DISPLAY", c.env);
        auto decided = display_at_start(c.force_headless);
        EXPECT_EQ(decided.name, c.name);
        EXPECT_EQ(decided.headless, c.headless);
        // has_x follows the name and not the headless flag, so it is true in the second case.
        EXPECT_EQ(decided.has_x(), !c.name.empty());
    }
}

}  // namespace
}  // namespace tickreel::platform
