#include <gtest/gtest.h>

#include <signal.h>

#include <set>

#include "app/program.h"
#include "capture/peers.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child whose parent has ended waits as a zombie until the system's first process reaps it, which
// can take seconds; it runs no more.
bool process_runs(pid_t pid) {
    const auto stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The FFmpeg the program started: the child process named ffmpeg.
std::optional<pid_t> ffmpeg_child_of(pid_t parent) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = read_text(entry.path() / "stat");
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == "ffmpeg") return std::stoi(name);
    }
    return std::nullopt;
}

// The names the kernel shows for the threads of `pid`.
std::set<std::string> thread_names(pid_t pid) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        auto name = read_text(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.insert(name);
    }
    return names;
}

// Recording with a named encoder (no test encodes), RuneLite's files read, a combat log to follow.
void write_recording_setup(const fs::path& data, const fs::path& home, std::uint16_t port) {
    fs::create_directories(data);
    write_text(data / "config.json",
               "{\"port\": " + std::to_string(port) +
                   ", \"recordingEnabled\": true, \"encoder\": \"libx264\", \"readRuneliteFiles\": true}");
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    fs::create_directories(home / ".runelite/combat_log/Me");
    write_text(home / ".runelite/combat_log/Me" / ("combat_log-" + std::to_string(now.count()) + ".txt"), "");
}

TEST(Recording, TheProgramRecordsFollowsServesAndQuitsWithEveryThreadEndedAndNoFfmpegLeft) {
    Xvfb xvfb;
    FakeGameWindow window("640x360");
    TempDir dir;
    auto data = dir / "data";
    const auto port = free_port();
    write_recording_setup(data, dir / "run", port);
    // In the tray: the viewer's window would cover the game window it records.
    Program program(data, dir / "run", {"--minimized"}, xvfb.display());
    ASSERT_TRUE(program.wait_for_log("Recording \"RuneLite\"", 120s)) << program.log();
    ASSERT_TRUE(program.wait_for_log("Following Rivira Voveze file Me/combat_log-")) << program.log();
    std::optional<pid_t> ffmpeg;
    ASSERT_TRUE(wait_until([&] { return (ffmpeg = ffmpeg_child_of(program.pid())).has_value(); }, 60s));
    // Some footage reaches the buffer before the quit.
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& run : fs::directory_iterator(data / "buffer"))
                if (fs::exists(run.path() / "index.jsonl")) return true;
            return false;
        },
        60s));
    EXPECT_EQ(http_get(port, "/api/status").status, 200);
    const auto names = thread_names(program.pid());
    for (const char* name : {"recorder", "combat-log", "server", "second-start", "spawner", "ffmpeg-log"})
        EXPECT_TRUE(names.contains(name)) << name;

    EXPECT_EQ(program.terminate(), 0);
    EXPECT_FALSE(process_runs(*ffmpeg));
    const auto log = program.log();
    EXPECT_NE(log.find("Stopping recording: quitting"), std::string::npos) << log;
    // The exit has been seen, so the log is complete: every thread ended within the quit's wait.
    EXPECT_EQ(log.find("didn't stop in time"), std::string::npos) << log;
    EXPECT_EQ(log.find("The thread "), std::string::npos) << log;
}

}  // namespace
}  // namespace tickreel::testing
