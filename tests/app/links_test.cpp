// Starts by a link, with the real program.
#include <gtest/gtest.h>

#include "app/program.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

using namespace std::chrono_literals;

TEST(StartLink, AStartByALinkThatIsntAShareLinkEndsBeforeTheServerStarts) {
    TempDir dir;
    write_config_with_port(dir / "data", free_port());
    Program program(dir / "data", dir / "run", {"tickreel:hello"});
    EXPECT_EQ(program.wait_exit(10s), 0);
    const auto log = program.log();
    EXPECT_NE(log.find("Ignored a link that isn't a share link (tickreel:hello)"), std::string::npos) << log;
    EXPECT_NE(log.find("Started by a link that isn't a share link: not starting"), std::string::npos) << log;
    EXPECT_EQ(log.find("Listening on"), std::string::npos) << log;
}

}  // namespace
}  // namespace tickreel::testing
