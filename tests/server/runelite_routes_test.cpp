// The RuneLite set-up's routes through the real server, over a RuneLite folder laid out as RuneLite
// writes it and a stand-in client found through a /proc of the test's own.
#include "server/runelite_fixture.h"

#include <gtest/gtest.h>

#include "support/test_log.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The key order is checked on the raw body, because the parsed object sorts its keys and would
// hide a wrong order.
TEST_F(RuneliteRoutes, CheckAnswersAFreshProfileWithKeysInByteOrder) {
    auto reply = get("/api/runelite/check");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.body.starts_with(R"({"error":null,"flags":[],"folder":{"dir":)")) << reply.body;
    auto answer = json::parse(reply.body);
    for (auto key : {"error", "flags", "folder", "plan", "port", "profile", "profiles", "running", "steps", "undo"})
        EXPECT_TRUE(answer.contains(key)) << key;
    EXPECT_EQ(answer["running"], false);
    EXPECT_EQ(answer["port"], 37717);
    // Alt is the profile marked active in the fresh folder, and with no client running and no log
    // to go by, that mark decides.
    EXPECT_EQ(answer["profile"]["name"], "Alt");
    EXPECT_EQ(answer["profiles"].size(), 3u);
    auto kills = answer["steps"][0];
    EXPECT_EQ(kills["id"], "dinkKills");
    EXPECT_EQ(kills["status"], "notSet");
    EXPECT_EQ(kills["items"][0], json({{"ok", false}, {"text", "Dink from the Plugin Hub"}}));
    EXPECT_EQ(answer["steps"][2]["status"], "cantTell");
}

// The cases go from the strongest rule to the weakest, and each takes away what the one before
// relied on: a running client's --profile option, then the client log, then the active mark, then
// simply the first profile. Pvm wins in the first case although Alt is still marked active.
TEST_F(RuneliteRoutes, TheProfileIsChosenByEachRule) {
    struct Case {
        const char* rule;
        std::function<void(RuneliteRoutes&)> arrange;
        const char* name;
        const char* by;
    } cases[] = {
        {"option", [](RuneliteRoutes& t) { t.run_windowed_client({"--profile=Pvm"}); }, "Pvm", "option"},
        {"last used",
         [](RuneliteRoutes& t) {
             // The log names two profiles, and the later line wins: Alt was used first, then the
             // client switched to Main, so Main is the last used.
             write_text(t.folder_ / "logs" / "client.log",
                        "x Using profile: Alt (789)\nx Switching profile to: Main (123)\n");
         },
         "Main", "lastUsed"},
        {"active", [](RuneliteRoutes&) {}, "Alt", "active"},
        {"first", [](RuneliteRoutes& t) { t.set_no_profile_active(); }, "Main", "first"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Undoes each case's changes at the end of its round. Without it the log written for the
        // second case would still pick Main in the third, where Alt is expected.
        RuneliteRoutes::ResetFolder reset(*this);
        c.arrange(*this);
        auto answer = json::parse(get("/api/runelite/check").body);
        EXPECT_EQ(answer["profile"]["name"], c.name);
        EXPECT_EQ(answer["profile"]["by"], c.by);
        // Stops the client of the first case; it would otherwise still be running with its
        // --profile option in the cases after it. This comes before the folder is reset, which
        // happens at the end of the round.
        stop_stand_in();
    }
}

// The fingerprint stands for what a plan would do, so the check and the plan route must agree on
// it for the same profile. If they didn't, a fix sent with the fingerprint from the check would be
// refused.
TEST_F(RuneliteRoutes, TheChecksPlanIsThePlansRoutes) {
    auto check = json::parse(get("/api/runelite/check?profile=123").body);
    auto plan = post("/api/runelite/plan", R"({"profile":123})");
    ASSERT_EQ(plan.status, 200) << plan.body;
    EXPECT_EQ(json::parse(plan.body)["fingerprint"], check["plan"]["fingerprint"]);
    EXPECT_EQ(check["profile"]["by"], "you");
    // An empty plugins list is not the same as leaving it out: the plan changes, and its
    // fingerprint with it.
    auto unticked = json::parse(post("/api/runelite/plan", R"({"profile":123,"plugins":[]})").body);
    EXPECT_NE(unticked["fingerprint"], check["plan"]["fingerprint"]);
}

TEST_F(RuneliteRoutes, RequestsThatCantBeRead) {
    // In a query %2B is a plus sign, so the last two are +-7 and ++7. One sign is accepted, as -7
    // and +7 show below; two are not, nor are empty text or letters.
    for (auto target : {"/api/runelite/check?profile=", "/api/runelite/check?profile=abc",
                        "/api/runelite/check?profile=%2B-7", "/api/runelite/check?profile=%2B%2B7"})
        EXPECT_EQ(get(target).status, 400) << target;
    for (auto target : {"/api/runelite/check?profile=-7", "/api/runelite/check?profile=%2B7"})
        EXPECT_EQ(get(target).status, 200) << target;
    // Each body is valid JSON with one thing wrong: null for a flag, a number sent as text, a
    // fraction, a number in the list of names, and a key given twice. The last is refused even
    // though both values are the same.
    for (auto body : {R"({"removeKillCountOthers":null})", R"({"profile":"12"})", R"({"profile":1.5})",
                      R"({"plugins":[1]})", R"({"profile":1,"profile":1})"}) {
        auto reply = post("/api/runelite/plan", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, "Expected the fix's options");
    }
    EXPECT_EQ(post("/api/runelite/plan", "{}", "text/plain").status, 400);
    // An unknown key is ignored whatever its value holds, so a nested array or object in it must
    // not trip the reader.
    EXPECT_EQ(post("/api/runelite/plan", R"({"other":[1,{}]})").status, 200);
}

// The picked folder is the one that holds the RuneLite folder, and the answer's setting is the
// folder inside it, so the user may pick either their home or .runelite.
TEST_F(RuneliteRoutes, PickingTheFolderThatHoldsRunelite) {
    auto reply = post("/api/runelite/folder", json({{"path", home_.path().string()}}).dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto answer = json::parse(reply.body);
    EXPECT_EQ(answer["setting"], folder_.string());
    EXPECT_EQ(answer["via"], "setting");
    EXPECT_EQ(answer["valid"], true);
    EXPECT_FALSE(log_lines_containing("RuneLite folder set to " + folder_.string()).empty());

    fs::create_directories(home_ / "install");
    // An empty file is enough: the install folder is recognised by this file's name, and the user
    // is told where to look instead.
    write_text(home_ / "install" / "RuneLite.AppImage", "");
    auto install = post("/api/runelite/folder", json({{"path", (home_ / "install").string()}}).dump());
    EXPECT_EQ(install.status, 400);
    EXPECT_EQ(install.body,
              "That's where RuneLite is installed. Its settings and files are in a folder named .runelite, "
              "usually in your home folder");
    EXPECT_EQ(post("/api/runelite/folder", R"({"path":5})").status, 400);
    // A path of nothing but spaces clears the setting, while a path of the wrong type is an error.
    auto cleared = json::parse(post("/api/runelite/folder", R"({"path":"  "})").body);
    EXPECT_EQ(cleared["setting"], nullptr);
}

}  // namespace
}  // namespace tickreel::testing

namespace tickreel::testing {
namespace {

// Follows one fix through its life: check, fix, a repeat with the old fingerprint, undo, and a
// second undo. The file is compared as a whole with its original text, so undo must bring back the
// exact contents.
TEST_F(RuneliteRoutes, FixAndUndoOverHttp) {
    auto original = read_text(settings_file());
    auto check = json::parse(get("/api/runelite/check?profile=123").body);
    auto fingerprint = check["plan"]["fingerprint"].get<std::string>();
    auto fixed = post("/api/runelite/fix", json({{"profile", 123}, {"fingerprint", fingerprint}}).dump());
    ASSERT_EQ(fixed.status, 200) << fixed.body;
    auto answer = json::parse(fixed.body);
    std::vector<std::string> labels;
    for (const auto& change : check["plan"]["changes"]) labels.push_back(change["label"]);
    // The labels are compared as a list, so the fix must report the changes the check announced,
    // in the same order.
    EXPECT_EQ(answer["changed"], labels);
    EXPECT_NE(read_text(settings_file()), original);

    // The same request again: the first fix changed the settings, so the fingerprint no longer
    // matches them and the answer is 409 instead of a second write.
    auto stale = post("/api/runelite/fix", json({{"profile", 123}, {"fingerprint", fingerprint}}).dump());
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body, "RuneLite's settings changed since they were checked; check them again");

    auto undone = post("/api/runelite/undo", R"({"profile":123})");
    ASSERT_EQ(undone.status, 200) << undone.body;
    EXPECT_EQ(read_text(settings_file()), original);
    // A fix can be undone once; with nothing left to undo the answer is 404.
    auto again = post("/api/runelite/undo", R"({"profile":123})");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, "There's no fix of this profile to undo");
    EXPECT_EQ(post("/api/runelite/undo", R"({"profile":"x"})").status, 400);
}

// A folder where the undo journal goes: the settings are written, then the journal can't be.
TEST_F(RuneliteRoutes, AFixWhoseUndoCantBeSavedKeepsItsChangeAndBackupAndSaysSo) {
    const auto original = read_text(settings_file());
    const auto journal = server_->state().data_dir / "runelite-backups" / "undo.json";
    // The folder at the journal's path keeps a file from being written or renamed there, and the
    // child inside it keeps a plain remove from clearing it away.
    std::filesystem::create_directories(journal / "in the way");
    // Marks the place in the log, so the search at the end covers only what this test's requests
    // wrote.
    const auto mark = TestLog::instance().mark();
    auto check = json::parse(get("/api/runelite/check?profile=123").body);
    auto fixed =
        post("/api/runelite/fix", json({{"profile", 123}, {"fingerprint", check["plan"]["fingerprint"]}}).dump());
    EXPECT_EQ(fixed.status, 500);
    EXPECT_TRUE(fixed.body.starts_with("The settings were changed, but Undo couldn't be saved: ")) << fixed.body;
    EXPECT_NE(read_text(settings_file()), original);
    std::size_t backups = 0;
    // Counts everything beside the blocked journal. One entry is the backup; a temporary file left
    // behind by the failed save would make it two.
    for (const auto& entry : std::filesystem::directory_iterator(journal.parent_path()))
        if (entry.path() != journal) ++backups;
    EXPECT_EQ(backups, 1u) << "the fix's backup stays";
    EXPECT_EQ(TestLog::instance().since(mark).find("backup in runelite-backups"), std::string::npos)
        << "no line tells of a change that can't be undone";
}

TEST_F(RuneliteRoutes, WhileTheStandInRunsNothingIsWritten) {
    run_stand_in();
    auto check = json::parse(get("/api/runelite/check").body);
    EXPECT_EQ(check["running"], true);
    // No fingerprint is sent, yet the answer is the same 409 a stale one gets. The log line
    // checked below shows that the running client was the reason.
    auto fixed = post("/api/runelite/fix", R"({"profile":123})");
    EXPECT_EQ(fixed.status, 409);
    EXPECT_FALSE(log_lines_containing("Not changing RuneLite's settings: found RuneLite running").empty());
}

TEST_F(RuneliteRoutes, DinkSetupTextForABareProfile) {
    auto reply = get("/api/runelite/dink-import?profile=123");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string app = R"("http://127.0.0.1:37717/dink")";
    // The setup is a string inside the JSON answer, so its key order and lack of spaces are
    // compared too. The address in it uses port 37717, the one the check reports.
    EXPECT_EQ(json::parse(reply.body),
              json({{"json", "{\"killCountWebhook\":" + app +
                                 ",\"killCountInterval\":1,\"killCountSendImage\":false,\"killCountEnabled\":true,"
                                 "\"deathWebhook\":" +
                                 app + ",\"deathEnabled\":true}"},
                    {"notes", json::array()}}));
    // No profile has the number 999. The query itself is well formed, so this is a 409 and not the
    // 400 given for unreadable numbers.
    EXPECT_EQ(get("/api/runelite/dink-import?profile=999").status, 409);
}

TEST_F(RuneliteRoutes, TheSetupGuideIsDueForANewUserAndSkippedForGood) {
    // False and unset mean different things here: false makes the guide due as new, while the next
    // test clears the value and gets incomplete.
    state::change_settings(server_->state(), [](state::Config& c) { c.setup_done = false; });
    auto due = get("/api/setup-wizard");
    EXPECT_EQ(due.body, R"({"reason":"new","show":true})");
    auto never = post("/api/setup-wizard", R"({"closeAction":"Never"})");
    EXPECT_EQ(never.status, 400);
    EXPECT_EQ(never.body, R"(closeAction is "ask", "tray" or "quit", not "Never")");
    // A null is refused, though leaving the key out is fine, as the empty object below shows.
    EXPECT_EQ(post("/api/setup-wizard", R"({"startRecording":null})").status, 400);
    auto skipped = post("/api/setup-wizard", "{}");
    ASSERT_EQ(skipped.status, 200) << skipped.body;
    auto answer = json::parse(skipped.body);
    EXPECT_EQ(answer["done"], true);
    EXPECT_EQ(answer["warning"], nullptr);
    EXPECT_EQ(answer["autostart"], nullptr);
    EXPECT_FALSE(log_lines_containing("Setup guide: skipped").empty());
    // Read from the file on disk, so the skip must have been saved and not just held in memory.
    EXPECT_EQ(json::parse(read_text(server_->dir() / "data" / "config.json"))["setupDone"], true);
    EXPECT_EQ(get("/api/setup-wizard").body, R"({"reason":null,"show":false})");
}

TEST_F(RuneliteRoutes, TheSetupGuideIsNotNeededOnceEverySourceWasHeard) {
    state::change_settings(server_->state(), [](state::Config& c) { c.setup_done.reset(); });
    EXPECT_EQ(get("/api/setup-wizard").body, R"({"reason":"incomplete","show":true})");
    // The fixture holds the record as pointer to const, and noting a source changes it, hence the
    // cast.
    auto heard = std::const_pointer_cast<storage::HeardFrom>(heard_from_);
    // All four are noted before the guide is asked for again; the reason then goes from incomplete
    // to null with no one having closed the guide.
    for (auto key : {"dink:boss_kc", "dink:player_death", "dink", "screenshot:player_death"}) heard->note_heard(key, 1);
    EXPECT_EQ(get("/api/setup-wizard").body, R"({"reason":null,"show":false})");
    EXPECT_FALSE(log_lines_containing("Setup guide: not needed, the RuneLite setup is complete").empty());
}

}  // namespace
}  // namespace tickreel::testing
