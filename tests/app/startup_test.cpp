/*
 * Runs the program as a separate process on scratch folders and judges a start by what shows from
 * outside: the log, the exit code, the files in the data folder and the HTTP answers. A typical
 * test readies the data folder first, port included, then starts the program and waits for the log
 * line "the viewer is at" before asking it anything, and ends with terminate(), which must give 0.
 * Where the start itself has to end, wait_exit() takes the place of that log line. Tests about a
 * second copy or a restart point two starts at the same data folder, since that folder is the
 * state they share.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "app/program.h"
#include "capture/peers.h"
#include "state/core/helpers.h"
#include "support/loopback.h"
#include "support/media.h"
#include "support/test_support.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        // Skips entries such as "self" and "meminfo", so that std::stoi below only gets digits.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may hold spaces and parentheses itself, so
        // the fields are counted from the last ')'. In "412 (my (x) app) S 77 ..." the rest starts
        // at "S 77", which gives state S and parent 77.
        auto close = line.rfind(')');
        // A process that ended after the folder was listed leaves an empty line here, and is
        // passed over.
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        if (ppid == pid) out.push_back(std::stoi(name));
    }
    return out;
}

// A missing needle fails the test here but doesn't stop it. The npos returned is the largest
// size_t, so as the right side of EXPECT_LT it would pass; this check is what catches that case.
std::size_t position_of(const std::string& text, const std::string& needle) {
    auto at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    return at;
}

// Held while a test uses the default port: copies of the tests run side by side take turns on it.
class DefaultPortTurn {
public:
    // flock waits until the copy that holds the lock lets go. O_CLOEXEC keeps the descriptor out
    // of the programs a test starts, since one that inherited it would hold the lock after this
    // object is gone. When the file can't be opened, the test runs without a turn.
    DefaultPortTurn() : fd_(::open("/tmp/tickreel-test-default-port.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~DefaultPortTurn() {
        // Closing the descriptor releases the lock, so there is no separate unlock.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    DefaultPortTurn(const DefaultPortTurn&) = delete;
    DefaultPortTurn& operator=(const DefaultPortTurn&) = delete;

private:
    int fd_;
};

// The only test on the default port, since a first start has no settings yet.
TEST(StartUp, AFirstStartSetsUpTheDataFolderServesAndEndsCleanly) {
    // Declared first, so destroyed last: the turn is held until the program's destructor has run,
    // even when an ASSERT leaves the test early.
    const DefaultPortTurn turn;
    TempDir dir;
    auto data = dir / "data";
    Program program(data, dir / "run");
    ASSERT_TRUE(program.wait_for_log("No display: running without a window; the viewer is at http://127.0.0.1:37717/"))
        << program.log();
    auto config = read_text(data / "config.json");
    EXPECT_NE(config.find("\"recordingEnabled\": false"), std::string::npos) << config;
    for (const char* folder : {"buffer", "kept", "tmp"}) EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
    EXPECT_TRUE(fs::is_directory(dir / "run" / "Videos" / "Tickreel"));  // the clips folder under the home folder
    // Taken once, so that both positions below are offsets into the same text.
    const auto log = program.log();
    auto start_line = position_of(log, "Tickreel 1.7.1 starting; data in " + data.string() + "; ffmpeg: ");
    auto stopped_line =
        position_of(log, "Recording is stopped; Start recording in the viewer or the tray menu turns it back on");
    EXPECT_LT(start_line, stopped_line);
    EXPECT_EQ(http_get(37717, "/api/timeline").status, 200);

    EXPECT_EQ(program.terminate(), 0);
    EXPECT_TRUE(children_of(program.pid()).empty());
}

// The soft limit in /proc/<pid>/limits' "Max open files" line, and the hard one.
std::pair<std::string, std::string> open_files_limits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (!line.starts_with("Max open files")) continue;
        // The limit's name has spaces of its own, so it's cut off before the rest is split. "Max
        // open files 1024 4096 files" gives soft "1024" and hard "4096". They stay strings because
        // a limit can also read "unlimited".
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

TEST(StartUp, TheOpenFilesLimitIsRaisedToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The soft limit is set to 256 below, so a hard limit of 256 or less would leave no gap for
    // the program to close.
    if (saved.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    TempDir dir;
    write_config_with_port(dir / "data", free_port());
    rlimit lowered = saved;
    // Only the soft limit goes down: an unprivileged process can't raise its hard limit again.
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The optional lets the program start between the two setrlimit calls and still be there for
    // the checks after them.
    std::optional<Program> program;
    program.emplace(dir / "data", dir / "run");  // inherits the lowered limit
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(program->wait_for_log("the viewer is at")) << program->log();
    const auto [soft, hard] = open_files_limits(program->pid());
    // open_files_limits answers two empty strings when it finds no such line, and those would pass
    // as equal.
    EXPECT_FALSE(soft.empty());
    EXPECT_EQ(soft, hard);
    EXPECT_EQ(program->terminate(), 0);
}

TEST(StartUp, HelpPrintsTheUsageAndStartsNothing) {
    TempDir dir;
    // The variable points the program at the scratch folder, so a start that did happen would
    // leave its app.log where the last check looks.
    const std::string command = "TICKREEL_DATA='" + (dir / "data").string() + "' '" + player_program().string() + "' --help";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[4096];
    // Reads until the pipe closes, so the program can't be held up by a full pipe while pclose
    // waits for it.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    // pclose gives a wait status, not an exit code, hence the macros below.
    const int status = ::pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(text.starts_with("Usage: tickreel")) << text;
    EXPECT_NE(text.find("--minimized"), std::string::npos) << text;
    EXPECT_NE(text.find("\n       tickreel tickreel://link\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "data" / "app.log"));
}

TEST(StartUp, ASecondStartHandsOverAndEndsAtOnce) {
    TempDir dir;
    auto port = free_port();
    write_config_with_port(dir / "data", port);
    Program first(dir / "data", dir / "run");
    ASSERT_TRUE(first.wait_for_log("the viewer is at")) << first.log();

    // The same runtime folder as the first copy's: the second finds the first through it, and
    // handing over counts as success, so it ends with 0. With another runtime folder, as in the
    // next test, it ends with 1.
    Program second(dir / "data", dir / "run", {"--headless", "--minimized"});
    EXPECT_EQ(second.wait_exit(30s), 0);
    // It handed over before loading anything of its own.
    EXPECT_EQ(second.log().find("starting;"), std::string::npos) << second.log();
    EXPECT_EQ(http_get(port, "/api/timeline").status, 200);  // the first copy goes on
    EXPECT_EQ(first.terminate(), 0);
}

// Another runtime folder (another session, another XDG_RUNTIME_DIR) hides the first copy from the second:
// the data folder's own lock stops the second before it sweeps the first one's work files.
TEST(StartUp, ASecondCopyWithAnotherRuntimeFolderEndsBeforeTouchingTheFirstsFiles) {
    TempDir dir;
    auto port = free_port();
    write_config_with_port(dir / "data", port);
    Program first(dir / "data", dir / "run");
    ASSERT_TRUE(first.wait_for_log("the viewer is at")) << first.log();
    // Written only once the first copy is up, because a start sweeps the work files.
    const auto work_file = dir / "data" / "tmp" / "export-1.mp4";
    write_text(work_file, "being written");

    Program second(dir / "data", dir / "other-run", {"--headless"});
    EXPECT_EQ(second.wait_exit(60s), 1);
    EXPECT_NE(second.log().find("Another copy of Tickreel is running with the data folder " + (dir / "data").string() +
                                ", so this one ends"),
              std::string::npos)
        << second.log();
    EXPECT_EQ(second.log().find("starting;"), std::string::npos) << second.log();
    EXPECT_TRUE(fs::exists(work_file));
    EXPECT_EQ(http_get(port, "/api/status").status, 200);  // the first copy goes on
    EXPECT_EQ(first.terminate(), 0);
}

// Without its server neither the viewer nor Dink can reach the program: a port another program listens on
// ends the start with a sentence, rather than leaving a copy that nothing can talk to.
TEST(StartUp, AStartThatCantListenEndsWithASentence) {
    TempDir dir;
    // Keeps listening for the whole test, so the port stays taken while the program tries it.
    const ListeningPort taken;
    const auto port = taken.port();
    write_config_with_port(dir / "data", port);
    Program program(dir / "data", dir / "run");
    const auto code = program.wait_exit(120s);
    // The code is empty when the program is still running after 120 s, so this has to come before
    // it is dereferenced.
    ASSERT_TRUE(code) << program.log();
    EXPECT_NE(*code, 0);
    EXPECT_NE(program.log().find(fmt::format("Port {} is already in use. Change \"port\" in config.json (and in "
                                             "Dink's webhook URLs). Tickreel can't work without its local server, so "
                                             "it ends.",
                                             port)),
              std::string::npos)
        << program.log();
}

// A FIFO named app.log or crash.json would hold the start until something wrote to it: the start passes
// both over, and the status says that nothing is logged.
TEST(StartUp, AFifoInPlaceOfTheLogOrTheCrashMarkerDoesntHoldTheStart) {
    TempDir dir;
    auto port = free_port();
    write_config_with_port(dir / "data", port);
    // The FIFOs go in after the config is written, since mkfifo needs the data folder to exist.
    ASSERT_EQ(::mkfifo((dir / "data" / "app.log").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "data" / "crash.json").c_str(), 0600), 0);
    Program program(dir / "data", dir / "run");
    nlohmann::json status;
    // With a FIFO for app.log there is no log line to wait for, so the test asks the server until
    // it answers.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto answer = http_get(port, "/api/status");
        if (answer.status == 200) {
            // Exceptions are off: a broken body gives a discarded value, which fails the
            // is_object() check just as the null left by a timeout does.
            status = nlohmann::json::parse(answer.body, nullptr, false);
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(status.is_object()) << "the program didn't answer";
    EXPECT_EQ(status["lastError"], "Nothing is logged in this run: Can't open " + (dir / "data" / "app.log").string() +
                                       ": not a regular file");
    EXPECT_EQ(program.terminate(), 0);
}

TEST(StartUp, ALargeLogIsSetAsideAtStart) {
    // Both sides of the limit: a log of exactly 5,000,000 bytes stays in place, and one byte more
    // sets it aside.
    for (std::uintmax_t size : {5'000'000u, 5'000'001u}) {
        TempDir dir;
        write_config_with_port(dir / "data", free_port());
        write_text(dir / "data" / "app.log", std::string(size, 'x'));
        Program program(dir / "data", dir / "run");
        ASSERT_TRUE(program.wait_for_log("the viewer is at"));
        EXPECT_EQ(fs::exists(dir / "data" / "app.old.log"), size > 5'000'000u) << size;
        EXPECT_EQ(program.terminate(), 0);
    }
}

TEST(StartUp, TheBufferAndTheEventJournalSurviveARestart) {
    TempDir dir;
    auto data = dir / "data";
    auto port = free_port();
    write_config_with_port(data, port);
    ASSERT_TRUE(make_hls_run(data / "buffer", "1700000000000", false, 3));
    // Events of the footage's own minutes: the journal keeps what the buffer still covers.
    const auto now = std::to_string(state::now_ms());
    // The unreadable line stands between two good ones, so finding both events later shows that
    // reading goes on past it.
    write_text(data / "events.jsonl", R"({"source":"dink","ts":)" + now +
                                          R"(,"type":"death"})"
                                          "\n"
                                          "{not json\n"
                                          R"({"source":"dink","ts":)" +
                                          now +
                                          R"(,"type":"loot"})"
                                          "\n");
    // The second pass starts on what the first one left on disk, with nothing written in between.
    for (int start = 0; start < 2; ++start) {
        Program program(data, dir / "run");
        ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
        auto timeline = nlohmann::json::parse(http_get(port, "/api/timeline").body, nullptr, false);
        ASSERT_TRUE(timeline.is_object());
        EXPECT_EQ(timeline["segments"].size(), 3u) << "start " << start;
        if (start == 0) {
            EXPECT_NE(program.log().find("Skipped 1 unreadable line of events.jsonl"), std::string::npos)
                << program.log();
        }
        EXPECT_EQ(program.terminate(), 0);
        // Read after the program has ended, so that whatever it does to the journal on its way out
        // counts too.
        auto journal = read_text(data / "events.jsonl");
        EXPECT_NE(journal.find(R"("type":"death")"), std::string::npos) << journal;
        EXPECT_NE(journal.find(R"("type":"loot")"), std::string::npos) << journal;
    }
}

TEST(StartUp, TheEventLogIsToldBeforeTheJournalsAndWhatInterruptedWritesLeftGoes) {
    TempDir dir;
    auto data = dir / "data";
    write_config_with_port(data, free_port());
    // 120,000 ms ago, which the log tells as "2 min ago".
    const auto entered = std::to_string(state::now_ms() - 120'000);
    write_text(data / "events.jsonl",
               R"({"inInstance":true,"source":"app","ts":)" + entered + R"(,"type":"instance"})" "\n");
    // Makes the start log that it ignores this file, which marks the point the event log's line
    // has to come before.
    write_text(data / "pending-keeps.json", "not a list");
    const auto leftover = data / "buffer" / "1700000000000" / "sync.json.tmp-1-0-1";
    write_text(leftover, "{");
    Program program(data, dir / "run");
    ASSERT_TRUE(program.wait_for_log("the viewer is at")) << program.log();
    const auto log = program.log();
    EXPECT_LT(position_of(log, "Still in the instance entered 2 min ago"), position_of(log, "Ignoring pending-keeps.json"));
    // Polled, since the leftover may go only after the viewer is being served.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(leftover); }, 60s));
    EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace tickreel::testing
