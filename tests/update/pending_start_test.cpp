// The start's try at a version that waits to be installed, on the fixture's manual clock: the site's
// checks are retried every 5 s while at most 15 s have passed, without waiting those seconds out.
#include <gtest/gtest.h>

#include "support/test_log.h"
#include "update/start.h"
#include "update_fixture.h"

namespace tickreel::update {
namespace {

using testing::TestLog;

class PendingStart : public UpdateFixture {
protected:
    // The app's settings say `version` waits to be installed.
    void wait_for_install(const std::string& version) {
        auto settings = state::Config::defaults();
        settings.pending_update = version;
        app = std::make_shared<state::AppState>(dir / "data", std::move(settings), dir / "rec", dir / "clips");
    }

    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

TEST_F(PendingStart, AnUnreachableSiteIsTriedEveryFiveSecondsWhileAtMostFifteenHavePassed) {
    site.site().set_routes(nlohmann::json::array({{{"path", "/latest.json"}, {"status", 500}}}));
    wait_for_install("1.8.0");
    make_updates();
    const auto mark = TestLog::instance().mark();
    const auto began = clock.steady_ms();
    pending_at_start(*updates);
    ASSERT_TRUE(wait_until([&] { return !updates->gate().holds(state::Hold::installing); }))
        << TestLog::instance().since(mark);
    const auto log = TestLog::instance().since(mark);
    EXPECT_NE(log.find("Version 1.8.0 waits to be installed (the app wasn't quit since it was downloaded): installing "
                       "it now; it starts with its viewer"),
              std::string::npos)
        << log;
    // Checks at 0, 5, 10 and 15 s are each followed by a try; the one at 20 s gives up.
    EXPECT_EQ(count(log, "; trying again in 5 s"), 4u) << log;
    EXPECT_EQ(clock.since(began), std::chrono::seconds(20));
    EXPECT_NE(log.find("Didn't install version 1.8.0 at this start: Couldn't check for updates"), std::string::npos)
        << log;
    EXPECT_NE(log.find("It installs when the app quits, or at a later start"), std::string::npos);
    // The start's failed checks don't show.
    EXPECT_NE(slot_status().state, UpdateState::Failed);
}

// The start's own words: where the new version starts, and a raid or boss instance that keeps it for later.
TEST_F(PendingStart, TheStartSaysWhereTheVersionStartsOrWhyItWaits) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool in_instance;
        const char* said;
        bool installs;
    } cases[] = {
        {"started in the tray", {"--minimized"}, false,
         "Version 1.8.0 waits to be installed (the app wasn't quit since it was downloaded): installing it now; it "
         "starts in the tray, as this start did",
         true},
        {"inside a raid", {}, true,
         "Version 1.8.0 waits to be installed, but not at this start (the game is in a raid or boss instance): it "
         "installs when the app quits, or at a later start",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site.site().set_routes(nlohmann::json::array({{{"path", "/latest.json"}, {"status", 500}}}));
        wait_for_install("1.8.0");
        encounters = std::make_shared<storage::Encounters>();
        if (c.in_instance) encounters->note_instance(true, clock.wall_ms());
        make_updates(false, c.args);
        const auto mark = TestLog::instance().mark();
        pending_at_start(*updates);
        ASSERT_TRUE(wait_until([&] { return !updates->gate().holds(state::Hold::installing); }))
            << TestLog::instance().since(mark);
        const auto log = TestLog::instance().since(mark);
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_EQ(log.find("Didn't install version 1.8.0 at this start") != std::string::npos, c.installs) << log;
        EXPECT_EQ(state::read_settings(*app).pending_update_tried.has_value(), c.installs);
        updates.reset();
    }
}

TEST_F(PendingStart, AStopEndsTheRetriesAtOnce) {
    site.site().set_routes(nlohmann::json::array({{{"path", "/latest.json"}, {"status", 500}}}));
    wait_for_install("1.8.0");
    make_updates();
    const auto mark = TestLog::instance().mark();
    std::stop_source stop;
    stop.request_stop();
    install_pending_at_start(*updates, "1.8.0", "2027-01-15", stop.get_token());
    const auto log = TestLog::instance().since(mark);
    EXPECT_EQ(count(log, "; trying again in 5 s"), 1u) << log;
    EXPECT_NE(log.find("Didn't install version 1.8.0 at this start: the app is quitting"), std::string::npos) << log;
}

}  // namespace
}  // namespace tickreel::update
