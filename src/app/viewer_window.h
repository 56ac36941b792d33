// The viewer's window: a GTK window holding a web view of the program's own page, with the bridge that
// lets the page call the program's commands and hear its events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "diagnostics/feedback_capture.h"

namespace tickreel::main {

struct ViewerSetup {
    std::optional<std::uint16_t> port;   // the local server's; none: the window loads nothing and says why
    std::filesystem::path website_data;  // where the page's local storage and caches are kept
    // A command from the page: its result as JSON text, or the error text the page's promise rejects with.
    std::function<Result<std::string>(const std::string& command, const nlohmann::json& args)> command;
    std::function<void()> close_requested;  // the window's close button, Alt+F4, WM_DELETE_WINDOW
    // A script of the tests' own that runs after the page's; empty: none.
    std::string test_script;
    // The window's icon as SVG text; empty, or a picture that can't be read: the desktop's default.
    std::string icon_svg;
    // Called, before the window is built, with why `icon_svg` couldn't be read (no SVG loader, for one).
    std::function<void(const std::string& why)> icon_unreadable;
};

// Made by the desktop (see desktop.h).
class ViewerWindow {
public:
    virtual ~ViewerWindow() = default;

    // Unminimised, shown and given the focus.
    virtual void present() = 0;
    virtual void hide() = 0;
    virtual bool visible() const = 0;
    // The X window's id, for watching whether it is covered.
    virtual std::uint64_t x_window() const = 0;
    // Sends an event to the page's listeners, with its payload as JSON text. `done`, when given, is called on
    // the main loop with whether the page took it: a page without the program's bridge (one that didn't
    // load) can't.
    using EmitDone = std::function<void(Status)>;
    virtual void emit(std::string_view event, std::string_view payload_json, EmitDone done = {}) = 0;
    // A picture of the page as shown, as the way to draw JPEGs of it; `done` is called on the main loop, also
    // when the window went meanwhile.
    using SnapshotDone = std::function<void(Result<feedback::TakeJpeg>)>;
    virtual void snapshot(SnapshotDone done) = 0;
    // The desktop's save dialog over the window, proposing `name` and showing files ending in `extension`
    // under `filter_name`: the chosen path, or none when it was cancelled. Runs the main loop meanwhile.
    virtual std::optional<std::string> ask_save_path(const std::string& name, const std::string& filter_name,
                                                     const std::string& extension) = 0;
};

}  // namespace tickreel::main
