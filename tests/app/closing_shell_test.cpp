// Closing the viewer window, with the program's own start-up and shell on a desktop of the test's own: a
// window that records what was done to it and a tray that records its tooltips. The quit that waits for
// work, its cancellation by opening the viewer again, and the tray notice that is put up once a run.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "app/main_loop.h"
#include "app/program.h"
#include "app/shell.h"
#include "app/startup.h"
#include "app/tray.h"
#include "app/viewer_window.h"
#include "base/named_thread.h"
#include "capture/peers.h"
#include "support/test_support.h"

namespace tickreel::testing {
namespace {

using namespace std::chrono_literals;

// The start-up and the quit run the program's threads on a loaded machine: every wait is this long.
constexpr auto kLimit = 60s;

// What the desktop was asked to do; written on the main loop, read by the test.
struct Seen {
    std::mutex lock;
    std::vector<std::string> tooltips;
    std::function<void()> close;  // the newest window's close button
    int windows_built = 0;
    int windows_open = 0;

    std::string all() {
        std::lock_guard guard(lock);
        std::string out;
        for (const auto& t : tooltips) out += "[" + t + "] ";
        return out;
    }
    int open() {
        std::lock_guard guard(lock);
        return windows_open;
    }
    std::size_t count(const std::string& tooltip) {
        std::lock_guard guard(lock);
        return static_cast<std::size_t>(std::count(tooltips.begin(), tooltips.end(), tooltip));
    }
    std::string last_tooltip() {
        std::lock_guard guard(lock);
        return tooltips.empty() ? std::string() : tooltips.back();
    }
};

class FakeWindow final : public main::ViewerWindow {
public:
    explicit FakeWindow(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
    ~FakeWindow() override {
        std::lock_guard guard(seen_->lock);
        --seen_->windows_open;
    }
    void present() override { shown_ = true; }
    void hide() override { shown_ = false; }
    bool visible() const override { return shown_; }
    std::uint64_t x_window() const override { return 0; }
    // A page that hears every event; a close question it hears but never confirms goes to the tray after 3 s.
    void emit(std::string_view, std::string_view, EmitDone done) override {
        if (done) done({});
    }
    void snapshot(SnapshotDone done) override { done(fail("no picture")); }
    std::optional<std::string> ask_save_path(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }

private:
    std::shared_ptr<Seen> seen_;
    bool shown_ = false;
};

class FakeTray final : public main::Tray {
public:
    explicit FakeTray(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
    void set_tooltip(const std::string& text) override {
        std::lock_guard guard(seen_->lock);
        seen_->tooltips.push_back(text);
    }
    std::string entry_text(const std::string&) const override { return {}; }
    void set_recording(const tray::RecordingEntries&) override {}
    void set_check(bool) override {}
    void apply_status(const tray::StatusPass&) override {}
    void set_visible(bool) override {}

private:
    std::shared_ptr<Seen> seen_;
};

class FakeDesktop final : public main::Desktop {
public:
    explicit FakeDesktop(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
    std::unique_ptr<main::ViewerWindow> open_viewer(main::ViewerSetup setup) override {
        std::lock_guard guard(seen_->lock);
        seen_->close = std::move(setup.close_requested);
        ++seen_->windows_built;
        ++seen_->windows_open;
        return std::make_unique<FakeWindow>(seen_);
    }
    Result<std::unique_ptr<main::Tray>> build_tray(const std::vector<tray::MenuEntry>&,
                                                   std::function<void(const std::string&)>) override {
        return std::make_unique<FakeTray>(seen_);
    }
    Status grab_keys(const std::string&, std::function<void()>) override { return {}; }
    Status copy_to_clipboard(const std::string&) override { return fail("no clipboard"); }
    void show_message(const std::string&) override {}

private:
    std::shared_ptr<Seen> seen_;
};

class ClosingShell : public ::testing::Test {
protected:
    void start(const std::string& close_action) {
        process_log();  // the process's one log, whatever data folder the start-up is given
        write_file(dir_ / "data" / "config.json",
                   fmt::format("{{\"port\": {}, \"recordingEnabled\": false, \"closeAction\": \"{}\"}}\n", free_port(), close_action));
        rt_.args = {"tickreel"};
        rt_.exit_program = [this](int code) { exit_code_ = code; };
        rt_.shell = std::make_unique<main::Shell>(rt_, loop_, main::shell_calls(rt_));
        ASSERT_TRUE(main::set_up(rt_));
        auto thread = NamedThread::start("test main loop", [this] { loop_.run(); });
        ASSERT_TRUE(thread);
        loop_thread_ = std::move(*thread);
        ASSERT_EQ(seen_->open(), 1);
    }
    void TearDown() override {
        main::quit(rt_);
        loop_.exit(0);
        if (loop_thread_.joinable()) loop_thread_.join();
    }

    // Runs `work` on the main loop, as the desktop's events do, and waits until it has run.
    void on_loop(std::function<void()> work) {
        auto done = std::make_shared<std::promise<void>>();
        auto ran = done->get_future();
        rt_.shell->post([work = std::move(work), done] {
            work();
            done->set_value();
        });
        ASSERT_EQ(ran.wait_for(kLimit), std::future_status::ready);
    }
    void close_window() {
        on_loop([this] {
            std::function<void()> close;
            {
                std::lock_guard guard(seen_->lock);
                close = seen_->close;
            }
            close();
        });
    }
    void open_viewer() {
        on_loop([this] { rt_.shell->show_viewer(); });
    }
    bool logged(const std::string& line) {
        return wait_until([&] { return log().find(line) != std::string::npos; }, kLimit);
    }
    std::string log() { return read_text(process_log()).substr(log_start_); }

    TempDir dir_;
    ScopedEnv data_{"TICKREEL_DATA", (dir_ / "data").string()};
    ScopedEnv home_{"HOME", dir_.path().string()};
    ScopedEnv display_{"DISPLAY", std::nullopt};
    std::size_t log_start_ = read_text(process_log()).size();
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
    main::Runtime rt_;
    main::MainLoop loop_{std::make_unique<FakeDesktop>(seen_)};
    NamedThread loop_thread_;
    std::atomic<int> exit_code_{-1};
};

constexpr const char* kQuitNow = "Quitting now: the window was closed";

class WaitingQuit : public ClosingShell, public ::testing::WithParamInterface<bool> {};

// Closed with quitting chosen while a clip is being saved, the window goes at once and the quit waits for the
// clip; opening the viewer meanwhile calls the quit off, and the program then goes on after the clip.
TEST_P(WaitingQuit, QuitsOnceTheClipIsSavedUnlessTheViewerIsOpenedAgain) {
    const bool reopened = GetParam();
    start("quit");
    rt_.state->saving = 1;
    close_window();
    ASSERT_TRUE(logged("The window was closed: quitting once the clip is saved")) << log();
    EXPECT_EQ(seen_->open(), 0);
    EXPECT_EQ(seen_->last_tooltip(), "Tickreel quits once the clip is saved");
    if (reopened) {
        open_viewer();
        ASSERT_TRUE(logged("The viewer was opened again: not quitting after all")) << log();
        EXPECT_EQ(seen_->open(), 1);
        EXPECT_FALSE(seen_->last_tooltip().starts_with("Tickreel quits once")) << seen_->last_tooltip();
    }
    rt_.state->saving = 0;
    if (reopened) {
        // Nothing keeps this close waiting: it quits at once, and the called-off quit never does.
        close_window();
        ASSERT_TRUE(logged("Quitting: the window was closed")) << log();
    }
    ASSERT_TRUE(wait_until([&] { return exit_code_ == 0; }, kLimit)) << log();
    EXPECT_EQ(log().find(kQuitNow) != std::string::npos, !reopened) << log();
}

INSTANTIATE_TEST_SUITE_P(Viewer, WaitingQuit, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "OpenedAgain" : "LeftClosed"); });

TEST_F(ClosingShell, TheTrayNoticeIsPutUpByTheFirstCloseToTheTrayOnly) {
    const std::string notice =
        "Tickreel is still running, here in the tray, but not recording. Right-click it for Start recording or Quit.";
    start("tray");
    close_window();
    EXPECT_EQ(seen_->open(), 0);
    EXPECT_EQ(seen_->count(notice), 1u) << seen_->all();
    open_viewer();
    EXPECT_EQ(seen_->open(), 1);
    close_window();
    EXPECT_EQ(seen_->open(), 0);
    EXPECT_EQ(seen_->count(notice), 1u) << seen_->all();
    EXPECT_EQ(seen_->windows_built, 2);
    EXPECT_EQ(exit_code_, -1) << "the program goes on in the tray";
}

}  // namespace
}  // namespace tickreel::testing
