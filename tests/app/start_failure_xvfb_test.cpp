// A start that ends with a sentence, on a private X display: the sentence shows in a small window of its own,
// and the program ends once the player closes it. From the desktop or at login no terminal shows it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <memory>

#include "app/program.h"
#include "app/viewer_x11.h"
#include "capture/peers.h"
#include "support/loopback.h"
#include "support/scratch_file_system.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the program and its toolkit do takes seconds on a loaded machine: every wait for it is this long.
constexpr auto kShellLimit = 90s;

struct Ending {
    const char* name;
    // Readies the data folder so the start ends; answers what keeps it so for the case's life, and the start
    // of the sentence it ends with. Nothing held: the case can't be made here.
    std::function<std::pair<std::shared_ptr<void>, std::string>(const fs::path& data)> make;
    int code;
};

TEST(StartFailure, AStartThatEndsWithASentenceShowsItInAWindowAndEndsOnceItIsClosed) {
    const Ending endings[] = {
        {"a port another program listens on",
         [](const fs::path& data) -> std::pair<std::shared_ptr<void>, std::string> {
             auto taken = std::make_shared<ListeningPort>();
             write_config_with_port(data, taken->port());
             return {taken, fmt::format("Port {} is already in use.", taken->port())};
         },
         101},
        {"a data folder that can only be read",
         [](const fs::path& data) -> std::pair<std::shared_ptr<void>, std::string> {
             auto drive = std::make_shared<ScratchFileSystem>(data, "1m");
             if (!drive->failure().empty() || !drive->make_read_only()) return {nullptr, ""};
             return {drive, "Can't lock the data folder " + data.string() + " ("};
         },
         1},
    };
    Xvfb xvfb{"1280x800x24"};
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        TempDir dir;
        const auto [held, sentence] = ending.make(dir / "data");
        if (!held) GTEST_SKIP() << "Can't make a read-only drive here (mounting a tmpfs needs root)";
        Program program(dir / "data", dir / "run", {}, xvfb.display());
        std::optional<x11::WindowInfo> shown;
        ASSERT_TRUE(wait_until([&] { return (shown = viewer_window(xvfb.display())).has_value(); }, kShellLimit))
            << "no window told why the start ended";
        EXPECT_LT(shown->width, 1000u) << "a small window, not the viewer's";
        EXPECT_FALSE(program.wait_exit(0ms)) << "the program waits for the player to close it";
        send_delete_window(xvfb.display(), shown->id);
        EXPECT_EQ(program.wait_exit(kShellLimit), ending.code);
        EXPECT_FALSE(viewer_window(xvfb.display()));
        // The read-only folder has no log to read: its sentence was on the terminal.
        if (ending.code == 101) EXPECT_NE(program.log().find(sentence), std::string::npos) << program.log();
    }
}

}  // namespace
}  // namespace tickreel::testing
