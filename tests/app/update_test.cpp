// Updates in the real program: Update now replacing its own file and restarting through the waiter,
// installing on quit, killed installs, and the start's decision about a waiting version.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "support/test_support.h"
#include "update/start.h"
#include "update/update_site.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls every 50 ms and returns false once the limit is over. The limit is looked at only between
// calls, so a slow condition can run past it, and one that comes true during the last sleep isn't
// seen.
template <typename F>
bool wait_until(F holds, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (holds()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Gives each test a temporary folder with an update site, an installed copy of the program and a
// port of its own. The members are built from top to bottom and lean on each other: `dir` comes
// first because the folders live in it, `web` before the site that serves it, `bin` before
// `program`.
class UpdateProgram : public ::testing::Test {
protected:
    TempDir dir;
    fs::path web = make(dir / "web");
    UpdateSite site{web};
    fs::path bin = make(dir / "bin");
    fs::path program = bin / "tickreel";
    fs::path runtime = dir / "run";
    fs::path started = dir / "restarted.txt";
    // Picked once and written to the config before each start, so requests reach whichever copy
    // the test has running.
    std::uint16_t port = free_port();

    static fs::path make(const fs::path& folder) {
        fs::create_directories(folder);
        return folder;
    }

    // An installed copy of the program just built.
    void SetUp() override {
        // A copy, because an install replaces the very file that is running and the built program
        // is needed again by other tests.
        fs::copy_file(test_program(), program);
        write_text(bin / "uninstall", "");
    }

    // The new version: a script that writes its arguments and whether the old copy's lock was free.
    fs::path new_version() {
        // Must name the lock the program takes under the runtime folder handed to it. `flock -n`
        // doesn't wait, so the script says "free" only if the old copy had let go of it by the
        // time the script ran.
        const auto lock = runtime / "tickreel" / "instance.lock";
        // The script writes to a .tmp file and then renames it, so a test that sees `started`
        // exist can read the whole line and never half of it.
        return site.package("1.8.0",
                            "#!/bin/sh\n"
                            "if flock -n " +
                                lock.string() +
                                " true; then lock=free; else lock=held; fi\n"
                                "echo \"$lock $*\" > " +
                                started.string() +
                                ".tmp\n"
                                "mv " +
                                started.string() + ".tmp " + started.string() + "\n");
    }

    // Points the program at the test's site, its certificate and its signing key. Entries in
    // `extra` replace those of the same name, and a nullopt there takes the place of the site's
    // value.
    ProgramRun run_env(std::map<std::string, std::optional<std::string>> extra = {}) const {
        ProgramRun run;
        run.binary = program;
        run.env = {{"TICKREEL_SITE_ORIGIN", site.origin()},
                   {"TICKREEL_SITE_CA_FILE", site.site().ca_file().string()},
                   {"TICKREEL_UPDATE_PUBLIC_KEY", site.key().public_base64()}};
        for (auto& [k, v] : extra) run.env[k] = v;
        return run;
    }

    // Null when the program doesn't answer with 200. Calling value() on null throws, so callers
    // that do so need a program that is already answering; contains() on null is just false.
    nlohmann::json update_status() const {
        const auto answer = http_get(port, "/api/status");
        if (answer.status != 200) return nullptr;
        return nlohmann::json::parse(answer.body)["update"];
    }

    // Starts the program and waits until a check found 1.8.0 and its package is downloaded.
    std::unique_ptr<Program> start_with_ready_update(const fs::path& data, std::vector<std::string> args,
                                                     ProgramRun run) {
        write_config_with_port(data, port);
        auto prog = std::make_unique<Program>(data, runtime, std::move(args), std::nullopt, std::move(run));
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
        // return the program. After a failure here the later steps still run and may fail as well.
        EXPECT_TRUE(wait_until([&] { return http_get(port, "/api/status").status == 200; }));
        const auto checked = http_post(port, "/api/update/check", "");
        EXPECT_EQ(checked.status, 200) << checked.body;
        EXPECT_TRUE(wait_until([&] { return update_status().value("state", "") == "ready"; }));
        return prog;
    }

    std::string program_bytes() const { return read_text(program); }

    // Counts the temporary files that an install puts beside the program, each match adding 1.
    std::size_t leftovers() const {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(bin)) {
            n += entry.path().filename().string().starts_with(".tickreel.update-");
        }
        return n;
    }
};

TEST_F(UpdateProgram, UpdateNowReplacesTheProgramAndRestartsItWithoutTheLink) {
    site.offer("1.8.0", new_version(), "1.8.0");
    const auto data = dir / "data";
    auto prog = start_with_ready_update(data, {"--headless", "--minimized", "tickreel:x"}, run_env());
    const auto installing = http_post(port, "/api/update/install", "");
    // 202 means the install was accepted, not finished; the end of the process with code 0 is what
    // shows that it went through.
    ASSERT_EQ(installing.status, 202) << installing.body;
    EXPECT_EQ(nlohmann::json::parse(installing.body)["update"]["state"], "installing");
    EXPECT_EQ(prog->wait_exit(60s), 0);
    EXPECT_EQ(read_text(data / "reopen-after-update"), "1.8.0");
    // The package is the program file itself, so the installed bytes can be compared with it
    // directly.
    EXPECT_EQ(program_bytes(), read_text(new_version()));
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits too, so the mode has to be exactly 0755 with none
    // of them set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The new copy is started only after the old one has gone, so its file can appear some time
    // after the exit above.
    ASSERT_TRUE(wait_until([&] { return fs::exists(started); }));
    // "free" is the lock, and the rest is what the new copy was given: both options are passed on,
    // in an order of their own, and tickreel:x is dropped.
    EXPECT_EQ(read_text(started), "free --minimized --headless\n");
    EXPECT_NE(prog->log().find("Installing version 1.8.0; the app restarts once it's done"), std::string::npos);
    // No FFmpeg or other child of the old copy is left behind.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Arguments in cmdline are separated by null bytes, but a path lies within one argument,
        // so a plain search finds it. The data folder is in this test's own temporary folder,
        // which ties a match to this run.
        const auto cmdline = read_text(entry.path() / "cmdline");
        EXPECT_EQ(cmdline.find(data.string()), std::string::npos) << entry.path();
    }
}

// From the start of the download that Update now begins, the work that would hold up the install is refused.
TEST_F(UpdateProgram, AClipADeletionAndAMoveAreRefusedWhileAnUpdateDownloads) {
    // The package never comes while the test asks: the download runs until it gives up on the silence.
    site.offer("1.8.0", new_version(), "1.8.0", {{"delay_ms", 120000}});
    const auto data = dir / "data";
    write_config_with_port(data, port);
    Program prog(data, runtime, {"--headless"}, std::nullopt, run_env());
    ASSERT_TRUE(wait_until([&] { return http_get(port, "/api/status").status == 200; })) << prog.log();
    // FFmpeg may still be being looked for: a clip waits for it with a 503.
    const std::string clip = R"({"snapshot": 1, "start": 0, "end": 1, "label": ""})";
    ASSERT_TRUE(wait_until([&] { return http_post(port, "/api/clip", clip).status != 503; })) << prog.log();
    ASSERT_EQ(http_post(port, "/api/update/check", "").status, 200);
    // The version appears once the check has found the offer; before that there is nothing for the
    // install request to act on.
    ASSERT_TRUE(wait_until([&] { return update_status().contains("version"); })) << update_status();
    const auto installing = http_post(port, "/api/update/install", "");
    ASSERT_EQ(installing.status, 202) << installing.body;
    ASSERT_EQ(update_status().value("state", ""), "downloading") << update_status();
    const nlohmann::json move = {{"recordingsDir", (dir / "moved").string()}};
    // The three requests are sent while this table is being built, from top to bottom, and so
    // before the state is read again below.
    const struct {
        const char* what;
        HttpAnswer answer;
        const char* sentence;
    } refusals[] = {
        {"a clip", http_post(port, "/api/clip", clip), "An update is being installed; save once it's done"},
        {"deleting the footage", http_post(port, "/api/buffer/delete", R"({"snapshot": 1, "from": null, "to": null})"),
         "An update is being installed"},
        {"moving the recordings", http_post(port, "/api/settings", move.dump()), "An update is being installed"},
    };
    EXPECT_EQ(update_status().value("state", ""), "downloading") << "the refusals came while it downloaded";
    for (const auto& r : refusals) {
        EXPECT_EQ(r.answer.status, 409) << r.what << ": " << r.answer.body;
        EXPECT_EQ(r.answer.body, r.sentence) << r.what;
    }
    // The download is still waiting for its package here, and the program must nevertheless quit
    // with code 0.
    EXPECT_EQ(prog.terminate(), 0) << prog.log();
}

// Stops the install at two points, kills the program there and checks what is on disk. "written"
// has to come first: its temporary file is removed by the next start, which is the one of the
// "renamed" round.
TEST_F(UpdateProgram, AKillAtAnyStepOfTheInstallLeavesAProgramThatRuns) {
    site.offer("1.8.0", new_version(), "1.8.0");
    for (const std::string step : {"written", "renamed"}) {
        // Each round has its own data folder, so the second one doesn't begin with what the killed
        // program left in its data.
        const auto data = dir / ("data-" + step);
        auto prog = start_with_ready_update(data, {"--headless"}, run_env({{"TICKREEL_TEST_INSTALL_STOP", step}}));
        ASSERT_EQ(http_post(port, "/api/update/install", "").status, 202);
        // The kill waits for this line; sent earlier, it could hit a step before the one under
        // test.
        ASSERT_TRUE(prog->wait_for_log("Test stop: the update is " + step));
        ::kill(prog->pid(), SIGKILL);
        // The process has to be gone before its files are looked at and before its program file is
        // written again below.
        prog->wait_exit(30s);
        if (step == "written") {
            // At "written" the new version lies complete or not in a temporary file, while the
            // program's own file is still the old one and must answer with the old version.
            EXPECT_EQ(leftovers(), 1u);
            EXPECT_NE(program_bytes(), read_text(new_version()));
            platform::SpawnOptions version;
            version.argv = {program.string(), "--version"};
            version.out = platform::Stdio::pipe();
            auto ran = platform::run(version, {});
            ASSERT_TRUE(ran);
            EXPECT_EQ(ran->out, "Tickreel 1.7.1\n");
        } else {
            // At "renamed" the new version already has the program's name, so running that path
            // runs the script.
            EXPECT_EQ(program_bytes(), read_text(new_version()));
            // Cleared first, so that the file found after the run can only come from that run.
            fs::remove(started);
            platform::SpawnOptions script;
            script.argv = {program.string()};
            ASSERT_TRUE(platform::run(script, {}));
            EXPECT_TRUE(fs::exists(started));
            fs::remove(started);
        }
        // Puts the old version back under the program's name, since after "renamed" that path
        // holds the script.
        fs::copy_file(test_program(), program, fs::copy_options::overwrite_existing);
    }
    // The start after the kill at "written" removed its temporary file.
    EXPECT_EQ(leftovers(), 0u);
}

TEST_F(UpdateProgram, QuittingWithAReadyPackageInstallsItWithoutARestart) {
    site.offer("1.8.0", new_version(), "1.8.0");
    auto prog = start_with_ready_update(dir / "data", {"--headless"}, run_env());
    // The install is done before the process ends, hence the long limit for an ordinary quit.
    EXPECT_EQ(prog->terminate(60s), 0);
    EXPECT_NE(prog->log().find("Installing version 1.8.0 as the app quits; it isn't started again"), std::string::npos);
    EXPECT_EQ(program_bytes(), read_text(new_version()));
    // The installed script writes this file whenever it runs, so its absence shows that nothing
    // started the new version.
    EXPECT_FALSE(fs::exists(started));
}

TEST_F(UpdateProgram, TheWaitingVersionFollowsInstallUpdatesInTheSettings) {
    site.offer("1.8.0", new_version(), "1.8.0");
    const auto data = dir / "data";
    auto prog = start_with_ready_update(data, {"--headless"}, run_env());
    // Reads the file anew on each call. A missing key gives null, the same as a key that is null.
    auto pending = [&] {
        return nlohmann::json::parse(read_text(data / "config.json")).value("pendingUpdate", nlohmann::json());
    };
    // The state can turn to "ready" before the version is in the config file, so this one is
    // waited for.
    ASSERT_TRUE(wait_until([&] { return pending() == "1.8.0"; })) << prog->log();
    ASSERT_EQ(http_post(port, "/api/settings", R"({"installUpdates": "ask"})").status, 200);
    // No waiting here: by the time the 200 arrives, the file must already have changed.
    EXPECT_TRUE(pending().is_null()) << pending();
    EXPECT_TRUE(prog->wait_for_log("Version 1.8.0 no longer waits to be installed: Install updates is set to Ask me"));
    ASSERT_EQ(http_post(port, "/api/settings", R"({"installUpdates": "onQuit"})").status, 200);
    // The version comes back without another check, as the downloaded package is still there.
    EXPECT_EQ(pending(), "1.8.0");
}

// Starts with the data folder found through XDG_DATA_HOME, as a user's start does.
class UpdateAtStart : public UpdateProgram {
protected:
    fs::path xdg = make(dir / "xdg");
    fs::path data = xdg / "tickreel";

    std::unique_ptr<Program> start(const nlohmann::json& settings, std::vector<std::string> args,
                                   std::map<std::string, std::optional<std::string>> env = {}) {
        // The port and the recording switch are set after the row's settings are copied, so they
        // win over a row that has them. The file is written whole for every start, which keeps one
        // row's waiting version out of the next.
        auto config = settings;
        config["port"] = port;
        config["recordingEnabled"] = false;
        make(data);
        write_text(data / "config.json", config.dump());
        // Left without a value, so that the data folder comes from XDG_DATA_HOME below.
        env["TICKREEL_DATA"] = std::nullopt;
        env["XDG_DATA_HOME"] = xdg.string();
        return std::make_unique<Program>(data, runtime, std::move(args), std::nullopt, run_env(env));
    }
};

TEST_F(UpdateAtStart, TheWaitingVersionIsForgottenOrLeftForLater) {
    // Built with the updater's own date function from the current time in milliseconds, so that
    // "1.8.0@" plus this date reads as an attempt made today.
    const auto today = update::local_date(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    const struct {
        nlohmann::json settings;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{{"pendingUpdate", "banana"}},
         {"--headless"},
         "Version banana no longer waits to be installed: it isn't a version"},
        {{{"pendingUpdate", "1.7.1"}}, {"--headless"}, "Version 1.7.1 no longer waits to be installed: it's installed"},
        {{{"pendingUpdate", "1.8.0"}},
         {"--headless", "--minimized", "tickreel:x"},
         "Version 1.8.0 waits to be installed, but not at this start (the app was started with a link): it installs "
         "when the app quits, or at a later start"},
        {{{"pendingUpdate", "1.8.0"}, {"pendingUpdateTried", "1.8.0@" + today}},
         {"--headless"},
         "Version 1.8.0 waits to be installed, but not at this start (a start tried to install it today already)"},
    };
    // Every row uses the same port, data and runtime folder, so a program has to end before the
    // next one starts.
    for (const auto& c : cases) {
        auto prog = start(c.settings, c.args);
        EXPECT_TRUE(prog->wait_for_log(c.line)) << c.line << "\n" << prog->log();
        EXPECT_EQ(prog->terminate(60s), 0);
    }
}

// Only the origin is taken away. The key and the certificate are still given, so the missing
// origin alone is enough to turn updates off, and the waiting version is then left alone.
TEST_F(UpdateAtStart, ABuildWithoutASiteHasUpdatesOff) {
    auto prog = start({{"pendingUpdate", "1.8.0"}}, {"--headless"}, {{"TICKREEL_SITE_ORIGIN", std::nullopt}});
    EXPECT_TRUE(prog->wait_for_log(
        "Updates are off: This version of the app can't update itself (it has no download location yet)."));
    EXPECT_TRUE(prog->wait_for_log("(the updater isn't set up)"));
}

}  // namespace
}  // namespace tickreel::testing
