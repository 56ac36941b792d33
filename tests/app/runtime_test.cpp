// The start-up steps run inside the test process, where the subsystems' objects can be looked at.
#include <gtest/gtest.h>

#include "app/program.h"
#include "app/startup.h"
#include "server/server.h"
#include "support/loopback.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

// Without its server neither the viewer nor Dink can reach the program: the start ends, and says why.
TEST(Runtime, APortThatCantBeHadEndsTheStartWithItsSentence) {
    TempDir dir;
    ListeningPort held;
    write_config_with_port(dir / "data", held.port());
    ScopedEnv data("TICKREEL_DATA", (dir / "data").string());
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv display("DISPLAY", std::nullopt);
    main::Runtime rt;
    EXPECT_FALSE(main::set_up(rt));
    EXPECT_FALSE(rt.server);
    EXPECT_NE(read_text(dir / "data" / "app.log").find(server::port_in_use_sentence(held.port())), std::string::npos);
    EXPECT_TRUE(main::stop_all(rt));
}

}  // namespace
}  // namespace tickreel::testing
