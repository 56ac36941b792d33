// The main loop's quit signals reach only the loop that is there when they arrive.
#include <gtest/gtest.h>

#include <csignal>

#include "app/main_loop.h"

namespace tickreel::main {
namespace {

TEST(MainLoopSignals, ASignalAfterALoopIsGoneReachesOnlyTheLoopNowRunning) {
    int gone_calls = 0;
    int calls = 0;
    {
        MainLoop gone{""};
        gone.on_quit_signal([&gone_calls] { ++gone_calls; });
    }
    MainLoop loop{""};
    loop.on_quit_signal([&] {
        ++calls;
        loop.exit(3);
    });
    // GLib's own handler takes it, so the process goes on.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(loop.run(), 3);
    EXPECT_EQ(gone_calls, 0);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tickreel::main
