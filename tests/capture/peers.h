// Test peers of the capture tests: a private Xvfb, the fake game window, the fake FFmpeg, and the
// program's log in a file of the test process's own.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capture/ffmpeg_output.h"
#include "platform/spawn.h"
#include "state/log.h"

namespace tickreel::testing {

inline std::filesystem::path fake_ffmpeg() {
    return std::filesystem::path(TICKREEL_SOURCE_DIR) / "tools" / "fake-ffmpeg" / "ffmpeg";
}

inline std::filesystem::path fake_game_window_program() {
    return std::filesystem::path(TICKREEL_BINARY_DIR) / "fake_game_window";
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

// The log of this test process: opened once, read from a mark so each test sees its own lines.
class TestLog {
public:
    static TestLog& instance() {
        static TestLog log;
        return log;
    }
    std::size_t mark() const { return text().size(); }
    std::string since(std::size_t mark) const {
        auto all = text();
        return mark < all.size() ? all.substr(mark) : std::string();
    }
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    TestLog() : path_(std::filesystem::temp_directory_path() / ("tickreel-capture-test-" + std::to_string(::getpid()) + ".log")) {
        std::filesystem::remove(path_);
        (void)state::open_log(path_);
    }
    std::filesystem::path path_;
};

// A private X server on the first free display number, with DISPLAY pointed at it for the test.
class Xvfb {
public:
    Xvfb() {
        platform::SpawnOptions options;
        options.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"};
        options.out = platform::Stdio::pipe();
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error("Xvfb doesn't start");
        child_ = std::move(*child);
        ffmpeg_output::LineReader reader(child_.out.get());
        auto line = reader.next();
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
    platform::Child child_;
    std::string display_;
    std::optional<std::string> old_display_;
};

// The fake game window on the current display, driven through its standard input.
class FakeGameWindow {
public:
    explicit FakeGameWindow(std::string size, std::string title = "RuneLite") {
        platform::SpawnOptions options;
        options.argv = {fake_game_window_program().string(), "--size", size, "--title", title};
        options.in = platform::Stdio::pipe();
        options.out = platform::Stdio::pipe();
        auto child = platform::spawn(options);
        if (!child) throw std::runtime_error("the fake game window doesn't start");
        child_ = std::move(*child);
        reader_.emplace(child_.out.get());
        auto line = reader_->next();
        if (!line || !line->starts_with("ready ")) throw std::runtime_error("the fake game window isn't ready");
        id_ = std::stoull(line->substr(6));
    }
    ~FakeGameWindow() { close(); }
    std::uint64_t id() const { return id_; }
    // Sends a command and waits for its "ok".
    void command(const std::string& line) {
        std::string text = line + "\n";
        if (::write(child_.in.get(), text.data(), text.size()) < 0) return;
        if (line != "close") (void)reader_->next();
    }
    void close() {
        if (child_.reaped()) return;
        command("close");
        if (!child_.wait_for(std::chrono::seconds(5))) child_.kill_and_wait();
    }

private:
    platform::Child child_;
    std::optional<ffmpeg_output::LineReader> reader_;
    std::uint64_t id_ = 0;
};

}  // namespace tickreel::testing
