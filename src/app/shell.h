// The desktop side of the program, made when GTK runs: the viewer window, the tray and the hotkeys, and
// what their commands, menu entries and keys do. Everything here runs on the main loop; other threads
// reach it through `post`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/desktop.h"
#include "app/main_loop.h"
#include "app/quitting.h"
#include "diagnostics/feedback_capture.h"
#include "state/settings/config.h"

namespace tickreel::main {

struct Runtime;

// What the shell asks of the program around it.
struct ShellCalls {
    std::function<void()> choose_quit;             // Quit chosen in the tray
    std::function<QuitParts()> quit_parts;         // what a quit from the window stops and waits for
    std::function<std::string()> diagnostics_text; // the redacted report, for the tray's copy
};

class Shell {
public:
    Shell(Runtime& runtime, MainLoop& loop, ShellCalls calls);
    ~Shell();

    // The tray with its menu and the start-at-login cells, then the three hotkeys.
    void build_tray_and_hotkeys();
    // The task that keeps the tray's update entry, Quit text and status line in step with the updater.
    void start_tray_status();

    // Shows and focuses the viewer, building it when there is none; a pending quit is called off.
    void show_viewer();
    // Sends an event to the page, when there is a window.
    void emit(std::string_view event, const nlohmann::json& payload = nullptr);
    void destroy_window();
    void set_tooltip(const std::string& text);

    // The page's commands.
    Result<nlohmann::json> command(const std::string& name, const nlohmann::json& args);

    // The tray's menu entry chosen.
    void menu_chosen(const std::string& id);
    // "Mark this moment" from the tray or the hotkey.
    void mark_moment(std::string_view source);

    // Runs `work` on the main loop.
    void post(std::function<void()> work);

    // The update steps' hooks; called from any thread.
    void set_tray_visible(bool visible);
    // Whether the viewer window exists and shows; none when the main loop doesn't answer within 2 s.
    std::optional<bool> viewer_shown();
    // From another thread: one picture of the viewer, and the way to make the feedback's JPEGs of it.
    Result<feedback::TakeJpeg> snapshot_viewer(std::chrono::milliseconds limit);
    // Shows a sentence that ends the start in a small window and waits until the player closes it.
    void show_message(const std::string& text);
    // The desktop's clipboard, callable from any thread; without a desktop it refuses.
    std::function<Status(const std::string&)> clipboard() const;

private:
    void close_requested();
    void act_on_close(state::CloseAction action);
    void hide_to_tray();
    void quit_when_idle(std::string reason);
    void quit_now();
    void ask_about_closing();
    void open_replay_hotkey();
    void show_notice_for(std::string text, std::chrono::milliseconds time);
    void open_asked(std::atomic<bool>& asked, std::string_view event);
    void watch_cover();
    void copy_diagnostics();
    void open_clips_folder();

    Runtime& rt_;
    MainLoop& loop_;
    ShellCalls calls_;
    Desktop* desktop_;  // none where the loop has no GTK (tests)
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<ViewerWindow> window_;
    std::uint64_t window_number_ = 0;
    bool icon_unreadable_said_ = false;  // the log says it once, not at every opening of the window
};

}  // namespace tickreel::main
