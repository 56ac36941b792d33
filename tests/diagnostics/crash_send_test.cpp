/*
 * Checks what happens to a pending crash report when it is sent: how the site's answer is judged,
 * and whether the file on disk is then deleted or kept. The fixture writes a crash into a
 * temporary data folder and runs a fake site that the environment variables point the sender at. A
 * test sets the site's answer, sends through ReportSender, then looks at the result, the file, the
 * recorded posts and the log. An answer has to be set before the send it is meant for, and a test
 * that sends twice puts the crash back in between.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "diagnostics/crash_send.h"
#include "fake_site_peer.h"
#include "support/test_support.h"

namespace tickreel::crashreport {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(CrashSendAnswer, TheSitesAnswerDecidesWhatBecomesOfTheReport) {
    struct Case {
        long status;
        std::string body;
        // When this is set the message and retry columns aren't compared, as a success has
        // neither.
        std::optional<std::string> id;  // success
        std::string message;
        bool retry;
    };
    // A string id is enough for success, even an empty one; a number or broken JSON isn't. The
    // site's own message is trimmed and wins over the built-in sentence, unless it is blank or not
    // a string. Among these rows 400, 413 and 422 are final, while the other failures ask for a
    // retry.
    const Case cases[] = {
        {201, R"({"id":"R1"})", "R1", "", false},
        {201, R"({"id":""})", "", "", false},
        {200, R"({"id":5})", std::nullopt, "The server's answer had no report number", true},
        {200, R"({"id":"R1")", std::nullopt, "The server's answer had no report number", true},
        {202, "", std::nullopt, "The server answered 202; try again later", true},
        {413, R"({"message":" Too big "})", std::nullopt, "Too big", false},
        {400, "", std::nullopt, "The server refused the report (400)", false},
        {422, R"({"message":7})", std::nullopt, "The server refused the report (422)", false},
        {429, R"({"message":"   "})", std::nullopt, "The server takes only a few reports at a time; try again later",
         true},
        {500, "<html><body>oops</body></html>", std::nullopt, "The server answered 500; try again later", true},
        {503, R"({"message":"Down for a bit."})", std::nullopt, "Down for a bit.", true},
    };
    for (const auto& k : cases) {
        const auto got = judge_answer(k.status, k.body);
        if (k.id) {
            ASSERT_TRUE(got) << k.status << " " << k.body;
            EXPECT_EQ(*got, *k.id);
        } else {
            ASSERT_FALSE(got) << k.status << " " << k.body;
            EXPECT_EQ(got.error().message, k.message);
            EXPECT_EQ(got.error().retry, k.retry) << k.status;
        }
    }
}

class CrashSendTest : public ::testing::Test {
protected:
    // Members are built in this order, and it matters: the site needs the folder, the two
    // environment variables need the running site, and the app's paths need the folder again.
    testing::TempDir dir;
    testing::FakeSite site{dir.path()};
    testing::ScopedEnv origin{"TICKREEL_SITE_ORIGIN", site.origin()};
    testing::ScopedEnv ca{"TICKREEL_SITE_CA_FILE", site.ca_file().string()};
    std::shared_ptr<state::AppState> app =
        std::make_shared<state::AppState>(dir / "data", state::Config::defaults(), dir / "recordings", dir / "clips");
    // The process log is shared by the tests of this program, so its length at the start marks
    // where this test's own lines begin.
    std::size_t log_mark = testing::read_text(testing::process_log()).size();

    // Tests also call this themselves to put the crash back after a send has deleted it; it can
    // run again because create_directories accepts a folder that exists.
    void SetUp() override {
        fs::create_directories(app->data_dir);
        Crash c;
        c.id = "1700000000000-42";
        c.version = "1.7.1";
        c.time = "2026-12-14T20:00:00.000+00:00";
        c.time_ms = 1'700'000'000'000;
        c.thread = "combat-log";
        c.message = "it broke";
        c.location = "src/intake/combatlog.cpp:10:5";
        c.log = {"Panic (crash 1700000000000-42) on thread combat-log"};
        ASSERT_TRUE(write_crash_file(pending(), c));
    }

    fs::path pending() const { return app->data_dir / std::string(kPendingFile); }
    std::string log() const { return testing::read_text(testing::process_log()).substr(log_mark); }

    diagnostics::ReportSources sources() const {
        diagnostics::ReportSources s;
        s.data_dir = app->data_dir;
        s.private_names = [] { return diagnostics::PrivateNames{}; };
        s.diagnostics_text = [] { return std::string("DIAG"); };
        return s;
    }

    // A later call takes the place of the earlier answer. The delay holds the answer back, which
    // keeps a send running while a test looks at it.
    void answer(int status, const std::string& body, int delay_ms = 0) {
        site.set_routes(json::array({{{"method", "POST"},
                                      {"path", "/api/crash"},
                                      {"status", status},
                                      {"body", body},
                                      {"content_type", "application/json"},
                                      {"delay_ms", delay_ms}}}));
    }

    void set_crash_reports(state::CrashReports value) {
        state::change_settings(*app, [&](state::Config& c) { c.crash_reports = value; });
    }

    // Other paths are skipped, so the counts in the tests are of crash posts alone.
    std::vector<json> posts() const {
        std::vector<json> out;
        for (auto& r : site.requests())
            if (r["path"] == "/api/crash") out.push_back(r);
        return out;
    }
};

TEST_F(CrashSendTest, ATakenReportIsDeletedAndPostedWithTheInstallId) {
    answer(201, R"({"id":"R1"})");
    ReportSender sender(app, sources(), SystemClock::instance());
    const auto sent = sender.send_crash_report(false);
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(*sent, "R1");
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_NE(log().find("Crash report sent (report R1)"), std::string::npos) << log();
    const auto got = posts();
    ASSERT_EQ(got.size(), 1u);
    const std::string id = got[0]["headers"]["X-Install-Id"];
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(got[0]["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(got[0]["headers"]["User-Agent"], "Tickreel/1.7.1");
    const auto body = json::parse(got[0]["body"].get<std::string>());
    EXPECT_EQ(body["app"], "1.7.1");
    EXPECT_EQ(body["diagnostics"], "DIAG");
    EXPECT_EQ(body["crash"]["log"][0], "Panic (crash 1700000000000-42) on thread combat-log");
    // The id is kept: the next send names the same install.
    EXPECT_NE(testing::read_text(app->data_dir / "config.json").find(id), std::string::npos);
}

// The file follows the error's retry flag: a 413 is final and deletes it, a 500 may pass and keeps
// it for the next start.
TEST_F(CrashSendTest, ARefusalForGoodDeletesTheReportAndAPassingFailureKeepsIt) {
    answer(413, R"({"message":" Too big "})");
    ReportSender sender(app, sources(), SystemClock::instance());
    auto sent = sender.send_crash_report(false);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "Too big");
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_NE(log().find("The crash report wasn't sent, and won't be: Too big\n"), std::string::npos) << log();

    // The log mark isn't moved here, so log() below covers both sends; the two checks look for
    // different sentences.
    SetUp();
    answer(500, "<html>oops</html>");
    sent = sender.send_crash_report(false);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "The server answered 500; try again later");
    EXPECT_TRUE(fs::exists(pending()));
    EXPECT_NE(log().find("Couldn't send the crash report: The server answered 500; try again later; it's tried "
                         "again at the next start"),
              std::string::npos);
}

TEST_F(CrashSendTest, TheSettingIsAskedAgainOnlyForAnAutomaticSend) {
    answer(201, R"({"id":"R2"})");
    set_crash_reports(state::CrashReports::Never);
    ReportSender sender(app, sources(), SystemClock::instance());
    // True marks an automatic send. It reads the setting again, finds Never, drops the report and
    // posts nothing.
    auto sent = sender.send_crash_report(true);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "Send crash reports was changed to Never before it was sent");
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_TRUE(posts().empty());

    SetUp();
    // The setting is still Never, but a send asked for by hand goes out. One post in total also
    // shows that the automatic one made none.
    EXPECT_TRUE(sender.send_crash_report(false));
    EXPECT_EQ(posts().size(), 1u);

    // The send before this deleted the file, so there is nothing left to read.
    sent = sender.send_crash_report(false);
    EXPECT_EQ(sent.error().message, "There's no crash to report");
    EXPECT_NE(log().find("The crash report wasn't sent, and won't be: There's no crash to report"), std::string::npos);
}

TEST_F(CrashSendTest, AnUnreachableSiteKeepsTheReport) {
    // Covers the fixture's origin for the rest of this test. It has to be set before the send so
    // that the connection fails instead of reaching the fake site.
    testing::ScopedEnv nowhere("TICKREEL_SITE_ORIGIN", "https://127.0.0.1:1");
    ReportSender sender(app, sources(), SystemClock::instance());
    const auto sent = sender.send_crash_report(false);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().message.starts_with("Couldn't reach the server: ")) << sent.error().message;
    EXPECT_TRUE(sent.error().retry);
    EXPECT_TRUE(fs::exists(pending()));
}

TEST_F(CrashSendTest, ASecondSendWhileOneRunsIsRefusedAtOnceAndLogsNothing) {
    answer(201, R"({"id":"R3"})", 1500);
    ReportSender sender(app, sources(), SystemClock::instance());
    auto first = sender.start_send(false);
    // Waits up to 300 x 20 ms = 6 s for the first post to reach the site. From then on its answer
    // is held for 1.5 s, and the second send has to fall within that time.
    for (int i = 0; i < 300 && posts().empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(posts().size(), 1u);
    // Taken after the first post has arrived, so a crash report line found beyond this mark would
    // come from the refused send.
    const auto mark = testing::read_text(testing::process_log()).size();
    const auto second = sender.send_crash_report(false);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "The report is being sent already");
    EXPECT_TRUE(second.error().retry);
    EXPECT_EQ(testing::read_text(testing::process_log()).substr(mark).find("crash report"), std::string::npos);
    const auto outcome = first.get();
    // The future's value has two layers, the outcome being there and the send having worked, so
    // the id is two dereferences deep.
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, "R3");
}

TEST_F(CrashSendTest, AlwaysSendsTwentySecondsAfterTheStartByTheClock) {
    answer(201, R"({"id":"R4"})");
    set_crash_reports(state::CrashReports::Always);
    // The delay runs on this clock, so advancing it replaces the real wait. The post itself still
    // takes real time on another thread, hence the polling for up to 12 s below.
    ManualClock clock;
    ReportSender sender(app, sources(), clock);
    sender.send_at_start();
    clock.advance(kSendAtStartDelayMs);
    for (int i = 0; i < 600 && fs::exists(pending()); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_EQ(posts().size(), 1u);
}

TEST_F(CrashSendTest, ALongLogStillPostsWithinTheLimit) {
    answer(201, R"({"id":"R5"})");
    Crash c = *read_pending_crash(app->data_dir);
    // With the line from SetUp this makes 140 lines and over 556,000 bytes, so the log has to be
    // shortened before the post.
    for (int i = 0; i < 139; ++i) c.log.push_back(std::string(4000, 'L'));
    ASSERT_TRUE(write_crash_file(pending(), c));
    ReportSender sender(app, sources(), SystemClock::instance());
    ASSERT_TRUE(sender.send_crash_report(false));
    const auto got = posts();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_LE(got[0]["body"].get<std::string>().size(), kCrashBodyLimit);
    EXPECT_TRUE(got[0]["headers"].contains("X-Install-Id"));
}

}  // namespace
}  // namespace tickreel::crashreport
