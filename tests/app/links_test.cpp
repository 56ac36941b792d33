// Starts by a link, with the real program.
#include <gtest/gtest.h>

#include "app/program.h"
#include "fake_site_peer.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

using namespace std::chrono_literals;

TEST(StartLink, AStartByALinkThatIsntAShareLinkEndsBeforeTheServerStarts) {
    TempDir dir;
    write_config_with_port(dir / "data", free_port());
    Program program(dir / "data", dir / "run", {"tickreel:hello"});
    // A program still running after 10 s gives nothing and one ended by a signal gives 128 or
    // more, so comparing with 0 rules out both.
    EXPECT_EQ(program.wait_exit(10s), 0);
    // The log is read once the program has ended, so the missing "Listening on" below can't be a
    // line still to come.
    const auto log = program.log();
    EXPECT_NE(log.find("Ignored a link that isn't a share link (tickreel:hello)"), std::string::npos) << log;
    EXPECT_NE(log.find("Started by a link that isn't a share link: not starting"), std::string::npos) << log;
    EXPECT_EQ(log.find("Listening on"), std::string::npos) << log;
}

// A link opens only as the one argument, as the usage says; with others it is named in the log and the
// program starts as it would without it.
TEST(StartLink, ALinkBesideOtherArgumentsIsLoggedAndLeftUnopened) {
    TempDir dir;
    write_config_with_port(dir / "data", free_port());
    const std::string link = "tickreel://c/abcdefghijKLMNOPQR01-_";
    Program program(dir / "data", dir / "run", {"--headless", link});
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
    const std::string line =
        "Not opening the link " + link + ": a link opens only when it's the program's one argument";
    EXPECT_NE(program.log().find(line), std::string::npos) << program.log();
    EXPECT_EQ(program.terminate(), 0);
}

TEST(StartLink, AShareLinkAtASecondStartOpensTheImportInTheRunningProgram) {
    TempDir dir;
    FakeSite site{dir.path()};
    const std::string id = "abcdefghijKLMNOPQR01-_";
    // The site answers the HEAD request for this clip with 410 (Gone), which the program reports
    // below as a link that has expired or was deleted.
    site.set_routes(nlohmann::json::array({{{"method", "HEAD"}, {"path", "/c/" + id + ".mp4"}, {"status", 410}}}));
    const auto port = free_port();
    write_config_with_port(dir / "data", port);
    // Both starts get the same site and certificate, so the lookup reaches the fake site whichever
    // process makes it. The empty binary picks the test program.
    ProgramRun run{{}, {{"TICKREEL_SITE_ORIGIN", site.origin()}, {"TICKREEL_SITE_CA_FILE", site.ca_file().string()}}};
    Program first(dir / "data", dir / "run", {"--headless"}, std::nullopt, run);
    // The first program has to be up before the second starts, or there would be no running one to
    // take the link.
    ASSERT_TRUE(first.wait_for_log("Listening on"));
    // Sharing both folders with the first is what makes this a second start of the same program.
    // It hands the link over and ends with 0.
    Program second(dir / "data", dir / "run", {"tickreel://c/" + id}, std::nullopt, run);
    EXPECT_EQ(second.wait_exit(30s), 0);
    ASSERT_TRUE(first.wait_for_log("Couldn't open the share link " + id + ": This link has expired or was deleted."))
        << first.log();
    // The failed job can still be read after the failure was logged, so the API can be asked
    // without racing the import.
    const auto job = nlohmann::json::parse(http_get(port, "/api/import").body);
    EXPECT_EQ(job["id"], id);
    EXPECT_EQ(job["state"], "failed");
    EXPECT_EQ(first.terminate(), 0);
}

}  // namespace
}  // namespace tickreel::testing
