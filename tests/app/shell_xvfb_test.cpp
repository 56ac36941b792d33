// The desktop shell on a private X display, as root: the viewer's window, closing it, second starts and
// the hotkeys, with the real program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "app/program.h"
#include "app/viewer_x11.h"
#include "capture/peers.h"
#include "platform/spawn.h"
#include "platform/x11.h"
#include "support/test_support.h"

// Xlib last: its macros (Status, None) would break the program's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tickreel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the program and its toolkit do takes seconds on a loaded machine: every wait for it is this long.
constexpr auto kShellLimit = 90s;

// Runs xdotool as a child process with DISPLAY pointing at the test's own X server. The
// ASSERT_TRUE returns from this function alone: the failure is recorded, but the caller carries
// on, so press_until keeps pressing.
void press(const std::string& display, const std::string& keys) {
    platform::SpawnOptions options;
    options.argv = {"xdotool", "key", keys};
    options.env["DISPLAY"] = display;
    auto ran = platform::run(options, {.time_limit = 10s});
    ASSERT_TRUE(ran && ran->status.success());
}

// Presses the keys until `heard` says the program took them, looking for a while after each press. The
// program grabs its keys before its server listens, but the press travels through the X server, xdotool and
// the program's main loop, and on a loaded machine a test can't tell one slow press from a lost one.
bool press_until(const std::string& display, const std::string& keys, const std::function<bool()>& heard) {
    // The two waits nest: each press gets up to 5 s for `heard` to come true, and the outer wait
    // presses again until kShellLimit, which makes roughly 18 presses in 90 s. A slow press can
    // therefore be followed by another, so what a test checks afterwards has to hold when the keys
    // took effect more than once.
    return wait_until(
        [&] {
            press(display, keys);
            return wait_until(heard, 5s);
        },
        kShellLimit);
}

// Another X client that holds a key combination, as a program that got there first would.
class HeldKey {
public:
    HeldKey(const std::string& display, KeySym key, unsigned modifiers) : dpy_(XOpenDisplay(display.c_str())) {
        // A passive grab on the root window belongs to this client connection. X refuses another
        // client's grab of the same key and modifiers there with BadAccess.
        XGrabKey(dpy_, XKeysymToKeycode(dpy_, key), modifiers, DefaultRootWindow(dpy_), False, GrabModeAsync,
                 GrabModeAsync);
        // Xlib buffers requests. XSync sends the grab and waits until the server has handled it,
        // so it is in place before the constructor returns and the program under test starts.
        XSync(dpy_, False);
    }
    // Closing the connection also releases the grab, so the object has to live as long as the key
    // should stay taken.
    ~HeldKey() { XCloseDisplay(dpy_); }

private:
    Display* dpy_;
};

// Whether the process has a library whose file name starts with `name` mapped.
bool maps_library(pid_t pid, const std::string& name) {
    // The maps file gives the full path of each mapped file. The slash ties `name` to the start of
    // a path component, and nothing ties its end, so "libgtk-3.so" also matches
    // "/usr/lib/libgtk-3.so.0".
    return read_text(fs::path("/proc") / std::to_string(pid) / "maps").find("/" + name) != std::string::npos;
}

// Checked both ways by one test: none may be mapped in a headless run, and each must be mapped
// once the window shows. The names stop before the version number.
const std::vector<std::string> kDesktopLibraries = {"libgtk-3.so", "libwebkit2gtk-4.1.so",
                                                    "libayatana-appindicator3.so", "libkeybinder-3.0.so"};

// Gives each test its own X server, folder and port. Programs are locals of the test body, so they
// are gone before the fixture's members are destroyed and never outlive their display or data
// folder.
class Shell : public ::testing::Test {
protected:
    // Has to run before the program starts. `extra` is pasted in unescaped right after `false`, so
    // it is either empty or starts with a comma: `, "closeAction": "tray"` gives `{"port": N,
    // "recordingEnabled": false, "closeAction": "tray"}`.
    void write_config(const std::string& extra) {
        fs::create_directories(data());
        write_text(data() / "config.json",
                   "{\"port\": " + std::to_string(port_) + ", \"recordingEnabled\": false" + extra + "}");
    }
    fs::path data() const { return dir_ / "data"; }
    std::unique_ptr<Program> start(std::vector<std::string> args = {}) {
        return std::make_unique<Program>(data(), dir_ / "run", std::move(args), xvfb_.display());
    }
    // The result of wait_until is dropped because `found` already holds the last lookup: it is
    // empty after a timeout, which callers must check before they use the window.
    std::optional<x11::WindowInfo> wait_for_window() {
        std::optional<x11::WindowInfo> found;
        wait_until([&] { return (found = viewer_window(xvfb_.display())).has_value(); }, kShellLimit);
        return found;
    }
    std::string events() const { return read_text(data() / "events.jsonl"); }

    // Larger than the 1400x900 viewer window, and the same size that the screenshot's x11grab asks
    // for.
    Xvfb xvfb_{"1600x1000x24"};
    TempDir dir_;
    std::uint16_t port_ = free_port();
};

TEST_F(Shell, OneViewerWindowShowsThePageAndASecondStartHandsOver) {
    write_config("");
    auto program = start();
    auto window = wait_for_window();
    ASSERT_TRUE(window) << program->log();
    EXPECT_EQ(window->width, 1400u);
    EXPECT_EQ(window->height, 900u);
    const auto icon = icon_size(xvfb_.display(), window->id);
    ASSERT_TRUE(icon) << "the window has no icon";
    EXPECT_GT(icon->first, 0u);
    EXPECT_GT(icon->second, 0u);
    // The window's page can load from the program once it listens.
    ASSERT_TRUE(wait_until([&] { return program->log().find("Listening on") != std::string::npos; }, kShellLimit));
    // The picture goes to the build folder, since dir_ is deleted with the fixture.
    fs::create_directories(fs::path(TICKREEL_BINARY_DIR) / "viewer-shots");
    const auto shot = fs::path(TICKREEL_BINARY_DIR) / "viewer-shots" / "shell-window.png";
    std::this_thread::sleep_for(3s);  // a screenshot for people to look at, not a check
    platform::SpawnOptions grab;
    // `-y` replaces the picture of an earlier run, and `-frames:v 1` ends FFmpeg after one frame.
    // Its result is ignored, so a failed grab doesn't fail the test.
    grab.argv = {"ffmpeg",    "-loglevel", "error",         "-y",        "-f", "x11grab",    "-video_size",
                 "1600x1000", "-i",        xvfb_.display(), "-frames:v", "1",  shot.string()};
    (void)platform::run(grab, {.time_limit = 20s});

    Program second(data(), dir_ / "run", {}, xvfb_.display());
    EXPECT_EQ(second.wait_exit(kShellLimit), 0);
    // The display's session has a bus, so the tray was built.
    EXPECT_EQ(program->log().find("The tray icon is unavailable"), std::string::npos) << program->log();
    EXPECT_EQ(program->terminate(kShellLimit), 0) << program->log();
}

TEST_F(Shell, WithoutASessionBusTheTrayIsSaidToBeUnavailableOnceAndTheWindowStillOpens) {
    write_config("");
    ProgramRun run;
    // Points at a socket inside the test's folder that nothing creates, so connecting to the bus
    // fails whatever session the test itself runs in.
    run.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "no-bus").string();
    Program program(data(), dir_ / "run", {}, xvfb_.display(), run);
    ASSERT_TRUE(wait_for_window()) << program.log();
    ASSERT_TRUE(program.wait_for_log("Listening on", kShellLimit)) << program.log();
    const auto log = program.log();
    const std::string said = "The tray icon is unavailable: there is no session bus (";
    ASSERT_NE(log.find(said), std::string::npos) << log;
    // The first and the last match are at the same place only if the text occurs once. With no
    // match both are npos and equal too, which is why the ASSERT_NE comes first.
    EXPECT_EQ(log.find(said), log.rfind(said));
    EXPECT_EQ(http_get(port_, "/api/status").status, 200);
    EXPECT_EQ(program.terminate(kShellLimit), 0) << program.log();
}

TEST_F(Shell, WithoutAnSvgLoaderTheWindowsIconIsSaidToBeUnavailableOnceAndTheWindowStillOpens) {
    write_config("");
    // GdkPixbuf's list of loaders, empty: a machine without librsvg's loader.
    write_text(dir_ / "no-loaders.cache", "");
    ProgramRun run;
    run.env["GDK_PIXBUF_MODULE_FILE"] = (dir_ / "no-loaders.cache").string();
    Program program(data(), dir_ / "run", {}, xvfb_.display(), run);
    const auto window = wait_for_window();
    ASSERT_TRUE(window) << program.log();
    ASSERT_TRUE(program.wait_for_log("Listening on", kShellLimit)) << program.log();
    // A second start shows the same window again.
    Program second(data(), dir_ / "run", {}, xvfb_.display());
    // The log is read only after the second start has ended, so a message repeated by showing the
    // window again would be counted.
    EXPECT_EQ(second.wait_exit(kShellLimit), 0);
    const auto log = program.log();
    const std::string said = "The window's icon is unavailable: there is no SVG loader for GdkPixbuf (";
    ASSERT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said));
    EXPECT_FALSE(icon_size(xvfb_.display(), window->id));
    EXPECT_EQ(program.terminate(kShellLimit), 0) << program.log();
}

TEST_F(Shell, AWatcherOfWhetherTheViewerIsCoveredThatCantStartIsLoggedAndTheWindowStillShows) {
    write_config("");
    Program program(data(), dir_ / "run", {}, xvfb_.display(),
                    {.env = {{"TICKREEL_TEST_PANIC", "start:viewer-covered"}}});
    ASSERT_TRUE(wait_for_window()) << program.log();
    EXPECT_TRUE(program.wait_for_log(
        "Couldn't watch whether the viewer is covered: test trigger: the thread viewer-covered can't start",
        kShellLimit))
        << program.log();
    EXPECT_EQ(program.terminate(kShellLimit), 0) << program.log();
}

TEST_F(Shell, TheDesktopsLibrariesAreLoadedOnlyWhenTheProgramShowsOnTheDisplay) {
    write_config("");
    {
        // Headless, yet given a display: it is the flag, not a missing display, that must keep the
        // libraries out. The block ends this run before the next one starts on the same port and
        // data folder.
        Program headless(data(), dir_ / "run", {"--headless"}, xvfb_.display());
        ASSERT_TRUE(headless.wait_for_log("Started with --headless: running without a window")) << headless.log();
        for (const auto& library : kDesktopLibraries) EXPECT_FALSE(maps_library(headless.pid(), library)) << library;
        EXPECT_EQ(headless.terminate(kShellLimit), 0) << headless.log();
    }
    auto program = start();
    // The maps are read only once the window is there, as the libraries are loaded while the
    // program runs.
    ASSERT_TRUE(wait_for_window()) << program->log();
    for (const auto& library : kDesktopLibraries) EXPECT_TRUE(maps_library(program->pid(), library)) << library;
    EXPECT_EQ(program->terminate(kShellLimit), 0) << program->log();
}

TEST_F(Shell, ClosingToTheTrayKeepsTheProgramAndASecondStartBuildsANewWindow) {
    write_config(", \"closeAction\": \"tray\"");
    auto program = start();
    auto window = wait_for_window();
    ASSERT_TRUE(window) << program->log();
    send_delete_window(xvfb_.display(), window->id);
    ASSERT_TRUE(wait_until([&] { return !viewer_window(xvfb_.display()); }, kShellLimit));
    // An answer from the server shows that the process outlived its window.
    EXPECT_EQ(http_get(port_, "/api/status").status, 200);
    Program second(data(), dir_ / "run", {}, xvfb_.display());
    EXPECT_EQ(second.wait_exit(kShellLimit), 0);
    auto again = wait_for_window();
    ASSERT_TRUE(again);
    // A different id tells a newly built window from the old one being hidden and shown again.
    EXPECT_NE(again->id, window->id);
    EXPECT_EQ(program->terminate(kShellLimit), 0) << program->log();
}

TEST_F(Shell, ClosingWithQuitAndNothingRunningEndsTheProgram) {
    write_config(", \"closeAction\": \"quit\"");
    auto program = start();
    auto window = wait_for_window();
    ASSERT_TRUE(window) << program->log();
    send_delete_window(xvfb_.display(), window->id);
    // No terminate here: the program has to end by itself, with status 0, after its window is
    // closed.
    EXPECT_EQ(program->wait_exit(kShellLimit), 0) << program->log();
    EXPECT_NE(program->log().find("Quitting: the window was closed"), std::string::npos);
}

TEST_F(Shell, TheMarkHotkeyMarksOnlyWhileRecording) {
    write_config("");
    auto program = start({"--minimized"});
    ASSERT_TRUE(program->wait_for_log("Listening on", kShellLimit)) << program->log();
    // Builds a condition for press_until that reads the log afresh at each call. `line` is kept as
    // a pointer, which is fine for the string literals passed here.
    const auto logged = [&](const char* line) {
        return [&program, line] { return program->log().find(line) != std::string::npos; };
    };
    // Waiting for the refusal in the log proves that the press arrived. Without it, the missing
    // bookmark checked next could just mean a lost key.
    ASSERT_TRUE(press_until(xvfb_.display(), "ctrl+alt+b",
                            logged("Not marking this moment (the hotkey): recording is stopped")))
        << program->log();
    EXPECT_EQ(events().find("bookmark"), std::string::npos);
    ASSERT_EQ(http_post(port_, "/api/recording", R"({"state": "recording"})").status, 204);
    ASSERT_TRUE(press_until(xvfb_.display(), "ctrl+alt+b", logged("Marked this moment from the hotkey")))
        << program->log();
    ASSERT_TRUE(wait_until([&] { return events().find("\"type\":\"bookmark\"") != std::string::npos; }, kShellLimit));
    // Takes the last event, as repeated presses may have written several. Everything from there to
    // the end of the file is parsed as one document, so it has to be the final line.
    auto line = nlohmann::json::parse(events().substr(events().rfind("{\"source\"")));
    EXPECT_EQ(line["source"], "app");
    EXPECT_EQ(program->terminate(kShellLimit), 0) << program->log();
}

TEST_F(Shell, AHotkeyAnotherProgramHoldsIsReportedAndTheOthersWork) {
    write_config("");
    // Taken before the program starts, because the first client to grab a combination keeps it.
    // Mod1Mask stands for Alt, so this is Ctrl+Alt+S.
    HeldKey held(xvfb_.display(), XK_s, ControlMask | Mod1Mask);
    auto program = start({"--minimized"});
    ASSERT_TRUE(program->wait_for_log("Couldn't register the Save last hotkey Ctrl+Alt+S: ", kShellLimit))
        << program->log();
    ASSERT_TRUE(program->wait_for_log("Listening on")) << program->log();
    auto status = nlohmann::json::parse(http_get(port_, "/api/status").body);
    EXPECT_EQ(status["clipHotkeyOk"], false);
    EXPECT_EQ(status["hotkeyOk"], true);
    EXPECT_EQ(status["bookmarkHotkeyOk"], true);
    // Started minimized, the program is brought to show its window by a hotkey that is still free,
    // which proves the grab works beyond the status flag.
    EXPECT_TRUE(press_until(xvfb_.display(), "ctrl+alt+r", [&] { return viewer_window(xvfb_.display()).has_value(); }))
        << program->log();
    EXPECT_EQ(program->terminate(kShellLimit), 0) << program->log();
}

TEST_F(Shell, StartingAtLoginCanBeAskedAndSwitchedOnWithADisplay) {
    write_config("");
    auto program = start({"--minimized"});
    ASSERT_TRUE(program->wait_for_log("Listening on", kShellLimit)) << program->log();
    // Asked before anything is switched on. The replies are compared as text, so key order and
    // spacing count too.
    EXPECT_EQ(http_get(port_, "/api/autostart").body, R"({"ask":true,"enabled":false})");
    EXPECT_EQ(http_post(port_, "/api/autostart", R"({"enabled": true})").body, R"({"enabled":true})");
    // Lies under the run folder given to the program, so the login entries of whoever runs the
    // tests stay untouched.
    const auto entry = dir_ / "run" / ".config" / "autostart" / "tickreel.desktop";
    EXPECT_NE(read_text(entry).find("--minimized"), std::string::npos);
    EXPECT_TRUE(program->wait_for_log("Start at login switched on from the viewer"));
    EXPECT_EQ(program->terminate(kShellLimit), 0) << program->log();
}

}  // namespace
}  // namespace tickreel::testing
