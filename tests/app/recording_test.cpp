#include <gtest/gtest.h>

#include <signal.h>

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

TEST(Recording, TheProgramRecordsTheGameWindowAndQuitsWithoutLeavingFfmpeg) {
    Xvfb xvfb;
    FakeGameWindow window("640x360");
    TempDir dir;
    auto data = dir / "data";
    write_config_with_port(data, free_port(), true);
    Program program(data, dir / "run", {}, xvfb.display());
    ASSERT_TRUE(program.wait_for_log("Recording \"RuneLite\"", 30s)) << program.log();
    std::optional<pid_t> ffmpeg;
    ASSERT_TRUE(wait_until([&] { return (ffmpeg = ffmpeg_child_of(program.pid())).has_value(); }, 5s));
    // Some footage reaches the buffer before the quit.
    ASSERT_TRUE(wait_until([&] {
        for (const auto& run : fs::directory_iterator(data / "buffer"))
            if (fs::exists(run.path() / "index.jsonl")) return true;
        return false;
    }, 20s));

    EXPECT_EQ(program.terminate(15s), 0);
    EXPECT_FALSE(process_runs(*ffmpeg));
    EXPECT_NE(program.log().find("Stopping recording"), std::string::npos) << program.log();
}

}  // namespace
}  // namespace tickreel::testing
