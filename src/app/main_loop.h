// The main thread's event loop: GTK's when a display takes it, else a plain GLib loop. Other threads
// reach it through `invoke`; SIGINT and SIGTERM arrive on it as a call of the quit handler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop.h"

typedef struct _GMainLoop GMainLoop;

namespace tickreel::main {

class MainLoop {
public:
    // Loads the desktop and starts GTK on the display when `display` is not empty and GTK takes it.
    explicit MainLoop(const std::string& display);
    // A loop with a desktop already made (tests give one of their own).
    explicit MainLoop(std::unique_ptr<Desktop> desktop);
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    bool has_gtk() const { return desktop_ != nullptr; }
    // The desktop's window, tray, hotkeys and clipboard; none without GTK.
    Desktop* desktop() const { return desktop_.get(); }
    // Why a display was given but there is no desktop; empty otherwise.
    const std::string& no_desktop_reason() const { return no_desktop_reason_; }

    // Calls `handler` on the loop for every SIGINT and SIGTERM from now on, until the loop is gone; a later
    // call replaces the handler.
    void on_quit_signal(std::function<void()> handler);

    // Runs until `exit`; gives the exit code it was given.
    int run();
    // Ends the loop with `code`. Callable from any thread.
    void exit(int code);
    // Queues `work` to run on the loop's thread. Callable from any thread. It goes through the main thread's
    // context and touches no loop, so a thread that outlives the loop (the single instance's) can't reach a
    // destroyed one; work queued after the loop has ended never runs.
    static void invoke(std::function<void()> work);

private:
    GMainLoop* loop_ = nullptr;
    std::unique_ptr<Desktop> desktop_;
    std::string no_desktop_reason_;
    std::atomic<int> code_{0};
    std::function<void()> quit_handler_;
    std::vector<unsigned> signal_sources_;  // SIGINT's and SIGTERM's, removed with the loop
};

}  // namespace tickreel::main
