/*
 * Pins how the arguments of a start are classed and which of them a restart passes on. Each row
 * goes through minimized_arg_kind, has_minimized_arg and restart_arguments, since the three answer
 * differently for the same list.
 */
#include <gtest/gtest.h>

#include "update/install.h"
#include "update/start.h"

namespace tickreel::update {
namespace {

TEST(StartArguments, KindsAndTheRestartsArguments) {
    using Args = std::vector<std::string>;
    // An extra --minimized or a tickreel: link makes the kind Other, though has_minimized_arg
    // still finds the flag. The restart drops links, keeps one --minimized and puts it right after
    // the program: "--headless --minimized" becomes "--minimized --headless".
    const struct {
        Args args;
        ArgKind kind;
        bool minimized;
        Args restart;
    } cases[] = {
        {{"/bin/tickreel"}, ArgKind::None, false, {"/bin/tickreel"}},
        {{"/bin/tickreel", "--headless"}, ArgKind::None, false, {"/bin/tickreel", "--headless"}},
        {{"/bin/tickreel", "--minimized"}, ArgKind::Minimized, true, {"/bin/tickreel", "--minimized"}},
        {{"/bin/tickreel", "--headless", "--minimized"},
         ArgKind::Minimized,
         true,
         {"/bin/tickreel", "--minimized", "--headless"}},
        {{"/bin/tickreel", "--minimized", "tickreel:x"}, ArgKind::Other, true, {"/bin/tickreel", "--minimized"}},
        {{"/bin/tickreel", "tickreel://share/abc"}, ArgKind::Other, false, {"/bin/tickreel"}},
        {{"/bin/tickreel", "--minimized", "--minimized"}, ArgKind::Other, true, {"/bin/tickreel", "--minimized"}},
        {{}, ArgKind::Other, false, {"/bin/tickreel"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(minimized_arg_kind(c.args), c.kind) << ::testing::PrintToString(c.args);
        EXPECT_EQ(has_minimized_arg(c.args), c.minimized) << ::testing::PrintToString(c.args);
        // The path is set apart from the arguments, so the row with no arguments at all still
        // restarts "/bin/tickreel".
        Program program;
        program.path = "/bin/tickreel";
        program.args = c.args;
        EXPECT_EQ(restart_arguments(program), c.restart) << ::testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace tickreel::update
