// Test peers of the capture and X11 tests: a private Xvfb, the fake game window, the fake window manager and
// the fake FFmpeg.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/spawn.h"
#include "support/test_support.h"

namespace tickreel::testing {

inline std::filesystem::path fake_ffmpeg() {
    return std::filesystem::path(TICKREEL_SOURCE_DIR) / "tools" / "fake-ffmpeg" / "ffmpeg";
}

inline std::filesystem::path fake_game_window_program() {
    return std::filesystem::path(TICKREEL_BINARY_DIR) / "fake_game_window";
}

inline std::filesystem::path fake_window_manager_program() {
    return std::filesystem::path(TICKREEL_BINARY_DIR) / "fake_window_manager";
}

// Waits up to `limit` for `ready`, checking every 50 ms.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// One line from `fd`, read a byte at a time so nothing after it is taken from the pipe.
inline std::optional<std::string> read_line(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n') return line;
        line += c;
    }
}

// A private session bus, as a desktop session has one (the program's tray indicator speaks over it), with
// DBUS_SESSION_BUS_ADDRESS pointed at it for the test and the programs it starts.
class SessionBus {
public:
    SessionBus() {
        platform::SpawnOptions options;
        options.argv = {"dbus-daemon", "--session",         "--nofork",
                        "--nopidfile", "--print-address=1", "--address=unix:path=" + (dir_.path() / "bus").string()};
        options.out = platform::Stdio::pipe();
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error("dbus-daemon doesn't start");
        child_ = std::move(*child);
        auto address = read_line(child_.out.get());
        if (!address || address->empty()) throw std::runtime_error("dbus-daemon gave no address");
        env_.emplace("DBUS_SESSION_BUS_ADDRESS", *address);
    }
    ~SessionBus() {
        env_.reset();
        child_.kill_and_wait();
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

private:
    TempDir dir_;
    platform::Child child_;
    std::optional<ScopedEnv> env_;
};

// A private X server on the first free display number, with DISPLAY pointed at it for the test, and a session
// bus of its own beside it.
class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1280x800x24") {
        platform::SpawnOptions options;
        options.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        options.out = platform::Stdio::pipe();
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error("Xvfb doesn't start");
        child_ = std::move(*child);
        auto line = read_line(child_.out.get());
        if (!line || line->empty()) throw std::runtime_error("Xvfb gave no display");
        display_ = ":" + *line;
        old_display_ = std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
        ::setenv("DISPLAY", display_.c_str(), 1);
    }
    ~Xvfb() {
        if (old_display_) {
            ::setenv("DISPLAY", old_display_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
        child_.kill_and_wait();
    }
    const std::string& display() const { return display_; }
    void kill() { child_.kill_and_wait(); }

private:
    SessionBus bus_;
    platform::Child child_;
    std::string display_;
    std::optional<std::string> old_display_;
};

// The fake game window on the current display, driven through its standard input.
class FakeGameWindow {
public:
    // `extra`: more of the window's options, such as {"--counter-height", "14"}. `program`: a copy of the
    // fake window under another name, so its process looks like another program.
    explicit FakeGameWindow(std::string size, std::string title = "RuneLite", std::vector<std::string> extra = {},
                            const std::filesystem::path& program = fake_game_window_program()) {
        platform::SpawnOptions options;
        options.argv = {program.string(), "--size", size, "--title", title};
        options.argv.insert(options.argv.end(), extra.begin(), extra.end());
        options.in = platform::Stdio::pipe();
        options.out = platform::Stdio::pipe();
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error("the fake game window doesn't start");
        child_ = std::move(*child);
        auto line = read_line(child_.out.get());
        if (!line || !line->starts_with("ready ")) throw std::runtime_error("the fake game window isn't ready");
        id_ = std::stoull(line->substr(6));
    }
    ~FakeGameWindow() { close(); }
    std::uint64_t id() const { return id_; }
    pid_t pid() const { return child_.pid(); }
    // Sends a command and waits for its "ok".
    void command(const std::string& line) {
        std::string text = line + "\n";
        if (::write(child_.in.get(), text.data(), text.size()) < 0) return;
        if (line != "close") (void)read_line(child_.out.get());
    }
    void close() {
        if (child_.reaped()) return;
        command("close");
        if (!child_.wait_for(std::chrono::seconds(5))) child_.kill_and_wait();
    }

private:
    platform::Child child_;
    std::uint64_t id_ = 0;
};

// A window manager on the test's display (tools/fake-window-manager): windows can be minimised and restored
// as on a desktop. Start it before the windows it is to manage.
class FakeWindowManager {
public:
    FakeWindowManager() {
        platform::SpawnOptions options;
        options.argv = {fake_window_manager_program().string()};
        options.in = platform::Stdio::pipe();
        options.out = platform::Stdio::pipe();
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error("the fake window manager doesn't start");
        child_ = std::move(*child);
        if (read_line(child_.out.get()) != "ready") throw std::runtime_error("the fake window manager isn't ready");
    }
    ~FakeWindowManager() { child_.kill_and_wait(); }

private:
    platform::Child child_;
};

}  // namespace tickreel::testing
