/*
 * Runs update checks against a test site and looks at what they leave in the status, the settings,
 * the log and the program file. A test puts a release on the site, builds the updater and calls
 * the check, which reports its result at once while the download goes on in the background. That
 * is why the tests wait for a state or a setting before they assert on it. The site, clock and
 * updater come from the shared fixture.
 */
#include <gtest/gtest.h>

#include "support/test_log.h"
#include "update/check.h"
#include "update/download.h"
#include "update/notices.h"
#include "update_fixture.h"

namespace tickreel::update {
namespace {

using testing::TestLog;

class Check : public UpdateFixture {};

TEST_F(Check, ANewerSignedReleaseIsOfferedAndDownloadedInTheBackground) {
    // The last argument is the version the signature names, which a later case sets apart from the
    // version offered.
    site.offer("1.8.0", site.package("1.8.0"), "1.8.0");
    make_updates();
    // Marking the log first keeps lines written earlier out of the search below.
    const auto mark = TestLog::instance().mark();
    // True means the user asked for the check; false is an automatic one.
    auto checked = check_now(*updates, true);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->version, "1.8.0");
    EXPECT_EQ(checked->notes, "Faster saves");
    EXPECT_EQ(checked->date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(checked->checked_ms, clock.wall_ms());
    EXPECT_NE(TestLog::instance().since(mark).find("Version 1.8.0 is available"), std::string::npos);
    ASSERT_TRUE(wait_for_state(UpdateState::Ready));
    EXPECT_FALSE(slot_status().percent);
    // Polled rather than read once, so the test doesn't rely on the setting being written before
    // the state turns Ready.
    EXPECT_TRUE(wait_until([&] { return config_text().find(R"("pendingUpdate": "1.8.0")") != std::string::npos; }));
    // Downloading alone must not touch the program file.
    EXPECT_EQ(testing::read_text(program), "the running program");
}

TEST_F(Check, WorkThatWouldDisturbAnInstallIsRefusedFromTheStartOfItsDownload) {
    auto& u = make_updates();
    const auto& gate = u.gate();
    for (const auto underway : {UpdateState::Downloading, UpdateState::Installing}) {
        // The state is set directly, with no real download. The gate was taken before the loop, so
        // it has to follow the slot's current state for each refusal to appear.
        u.with_slot([&](Slot& slot) { slot.status.state = underway; });
        const auto refusal = gate.refusal({state::Hold::installing});
        ASSERT_TRUE(refusal) << to_word(underway);
        EXPECT_EQ(refusal->status, 409);
        EXPECT_EQ(refusal->sentence, "An update is being installed");
        // This hold stays off even with the state at Installing, so the slot's state alone doesn't
        // raise it.
        EXPECT_FALSE(gate.holds(state::Hold::install_started)) << "the recorder goes on while it downloads";
    }
    // These states must release the hold again, since the loop above left the slot at Installing.
    for (const auto idle : {UpdateState::Ready, UpdateState::Failed, UpdateState::Available}) {
        u.with_slot([&](Slot& slot) { slot.status.state = idle; });
        EXPECT_FALSE(gate.holds(state::Hold::installing)) << to_word(idle);
    }
}

TEST_F(Check, OlderOrEqualVersionsAreUpToDate) {
    for (const char* version : {"1.6.0", "1.7.1"}) {
        site.offer(version, site.package(version), version);
        make_updates();
        auto checked = check_now(*updates, false);
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->state, UpdateState::UpToDate) << version;
        EXPECT_FALSE(checked->version);
        // The state alone wouldn't show a needless download, so the site's request count is
        // checked too.
        EXPECT_EQ(site.requests_for("/download/tickreel"), 0u);
    }
}

TEST_F(Check, AFailedCheckSaysWhy) {
    site.site().set_routes(nlohmann::json::array({{{"path", "/latest.json"}, {"body", R"({"version":"banana"})"}}}));
    make_updates();
    auto checked = check_now(*updates, false);
    // A failed check still returns a status; the failure is in its state and error, not in the
    // call's result.
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->state, UpdateState::Failed);
    EXPECT_EQ(checked->error, "Couldn't check for updates: the manifest's version isn't a version");
}

TEST_F(Check, DownloadsThatFailLeaveTheReleaseAvailableAndTheProgramAlone) {
    const struct {
        const char* what;
        std::function<void(testing::UpdateSite&)> serve;
        const char* reason;
    } cases[] = {
        {"a bad signature",
         [](testing::UpdateSite& s) {
             // The signature names the right version but was made over another package's bytes, so
             // only the check of the bytes can refuse it.
             s.offer_signed("1.8.0", s.package("1.8.0"), s.key().sign(s.package("1.6.0"), "version:1.8.0"));
         },
         "the package's signature doesn't verify"},
        {"a download cut off half-way",
         [](testing::UpdateSite& s) {
             // The body holds at least 400,000 bytes, so closing after 200,000 cuts it short.
             const auto package = s.package("1.8.0", std::string(400'000, 'p'));
             s.offer("1.8.0", package, "1.8.0", {{"close_after", 200'000}});
         },
         nullptr},
        {"a package one byte over the limit",
         [](testing::UpdateSite& s) {
             // The limit is 200 × 1,024 × 1,024 = 209,715,200 bytes, and only the declared length
             // exceeds it; the package itself is small.
             s.offer("1.8.0", s.package("1.8.0"), "1.8.0", {{"declared_length", 209'715'201}});
         },
         "it's larger than 200 MB, which no update is"},
        {"1.6.0's package offered as 1.8.0",
         [](testing::UpdateSite& s) { s.offer("1.8.0", s.package("1.6.0"), "1.6.0"); },
         "the signature is for another version"},
    };
    for (const auto& c : cases) {
        c.serve(site);
        make_updates();
        ASSERT_TRUE(check_now(*updates, false)) << c.what;
        ASSERT_TRUE(wait_for_state(UpdateState::Available)) << c.what;
        // The download ended: the status carries its error.
        wait_until([&] { return slot_status().error.has_value(); });
        const auto status = slot_status();
        ASSERT_TRUE(status.error) << c.what;
        EXPECT_TRUE(status.error->starts_with("Couldn't download it in the background: ")) << *status.error;
        // The cut-off download has no fixed reason, so only the common prefix is checked for it.
        if (c.reason) {
            EXPECT_EQ(*status.error, std::string("Couldn't download it in the background: ") + c.reason);
        }
        EXPECT_EQ(testing::read_text(program), "the running program") << c.what;
        // Nothing is retried before the next check.
        const auto downloads = site.requests_for("/download/tickreel");
        // Offering again after a failure must not start a download, which the unchanged request
        // count shows.
        offer(*updates);
        offer(*updates);
        EXPECT_EQ(slot_status().state, UpdateState::Available);
        EXPECT_EQ(site.requests_for("/download/tickreel"), downloads) << c.what;
        EXPECT_EQ(config_text().find("pendingUpdate"), std::string::npos);
        // Ends this updater before the next case changes what the site serves.
        updates.reset();
    }
}

TEST_F(Check, TheLoopChecksAt30sThenADayAfterASuccessOrAnHourAfterAFailure) {
    site.offer("1.8.0", site.package("1.8.0"), "1.8.0");
    make_updates(true);
    const auto start = clock.wall_ms();
    std::vector<std::int64_t> checks;
    std::int64_t last_seen = 0;
    // Sleeping only moves the test clock, so two days pass without real waiting. Returning false
    // once they are over is what ends the loop.
    auto sleep = [&](std::int64_t ms) {
        clock.advance(ms);
        if (clock.wall_ms() - start > 2 * kDayMs) return false;
        return true;
    };
    // The loop calls this at each sleep, and a changed last check time shows that a check ran
    // since the previous one. The site starts failing once the first check is recorded, so the
    // first wait follows a success and the next one a failure.
    auto watch = [&](std::int64_t ms) {
        const auto last = updates->with_slot([](const Slot& s) { return s.last_check_ms; });
        if (last != last_seen) {
            checks.push_back(last - start);
            last_seen = last;
        }
        // The site fails from the second check on.
        if (checks.size() == 1) {
            site.site().set_routes(nlohmann::json::array({{{"path", "/latest.json"}, {"status", 500}}}));
        }
        return sleep(ms);
    };
    check_loop(*updates, watch);
    // Stops here if fewer checks ran, since the lines below index three entries.
    ASSERT_GE(checks.size(), 3u);
    EXPECT_EQ(checks[0], 30'000);
    EXPECT_EQ(checks[1], 30'000 + kDayMs);
    EXPECT_EQ(checks[2], 30'000 + kDayMs + kHourMs);
    // Now is 10 ms after the start and the last check 20 ms after it. A last check in the future
    // counts as due, or a clock set back could hold checks off for long.
    EXPECT_EQ(check_due(start + 10, start + 20, true), true) << "the clock went back";
}

TEST_F(Check, SkippingTheReadyVersionDropsItAndForgetsItAsWaiting) {
    site.offer("1.8.0", site.package("1.8.0"), "1.8.0");
    make_updates();
    ASSERT_TRUE(check_now(*updates, false));
    // The skip must find a version already stored as waiting, or there would be nothing to drop
    // and log.
    ASSERT_TRUE(wait_until([&] { return state::read_settings(*app).pending_update.has_value(); }));
    const auto mark = TestLog::instance().mark();
    auto skipped = skip_version(*updates, "1.8.0");
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->state, UpdateState::UpToDate);
    EXPECT_FALSE(skipped->version);
    EXPECT_EQ(skipped->skipped, "1.8.0");
    EXPECT_EQ(config_text().find("pendingUpdate"), std::string::npos);
    EXPECT_NE(config_text().find(R"("skippedVersion": "1.8.0")"), std::string::npos);
    EXPECT_NE(TestLog::instance().since(mark).find("Version 1.8.0 no longer waits to be installed: it was skipped"),
              std::string::npos);
    // An automatic check shows the skipped version as up to date; one the user asks for offers it.
    EXPECT_EQ(check_now(*updates, false)->state, UpdateState::UpToDate);
    EXPECT_EQ(check_now(*updates, true)->state, UpdateState::Available);
    // Offering the version on request leaves the stored skip in place.
    EXPECT_EQ(state::read_settings(*app).skipped_version, "1.8.0");
}

TEST_F(Check, NoticesRecordTheTrimmedVersionOnOffer) {
    site.offer("1.8.0", site.package("1.8.0"), "1.8.0");
    make_updates(true);
    // A notice is compared with the version on offer, so a check has to come first.
    ASSERT_TRUE(check_now(*updates, false));
    EXPECT_EQ(note_notice(*updates, "1.9.0", false).error().message, "Version 1.9.0 isn't the update on offer");
    // True records the banner as hidden as well as the version as announced. Spaces around the
    // version are trimmed before it is compared and stored.
    auto told = note_notice(*updates, " 1.8.0 ", true);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->announced, "1.8.0");
    EXPECT_EQ(told->banner_hidden, "1.8.0");
    const auto mark = TestLog::instance().mark();
    ASSERT_TRUE(note_notice(*updates, "1.8.0", false));
    EXPECT_EQ(TestLog::instance().since(mark), "") << "a repeated notice writes and logs nothing";
    // Passing false afterwards doesn't bring the hidden banner back.
    EXPECT_EQ(state::read_settings(*app).banner_hidden_version, "1.8.0");
}

}  // namespace
}  // namespace tickreel::update
