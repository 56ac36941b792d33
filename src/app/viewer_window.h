// The viewer's window: a GTK window holding a web view of the program's own page, with the bridge that
// lets the page call the program's commands and hear its events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/picture.h"

namespace tickreel::main {

struct ViewerSetup {
    std::optional<std::uint16_t> port;   // the local server's; none: the window loads nothing and says why
    std::filesystem::path website_data;  // where the page's local storage and caches are kept
    // A command from the page: its result, or the error text the page's promise rejects with.
    std::function<Result<nlohmann::json>(const std::string& command, const nlohmann::json& args)> command;
    std::function<void()> close_requested;  // the window's close button, Alt+F4, WM_DELETE_WINDOW
    std::function<void()> destroyed;        // the window is gone
};

class ViewerWindow {
public:
    // Builds the window and starts loading the page. Runs on the main loop.
    static std::unique_ptr<ViewerWindow> open(ViewerSetup setup);
    ~ViewerWindow();
    ViewerWindow(const ViewerWindow&) = delete;
    ViewerWindow& operator=(const ViewerWindow&) = delete;

    // Unminimised, shown and given the focus.
    void present();
    void hide();
    // The X window's id, for watching whether it is covered.
    std::uint64_t x_window() const;
    // Sends an event to the page's listeners.
    void emit(std::string_view event, const nlohmann::json& payload);
    // A picture of the page as shown; `done` is called on the main loop, also when the window went meanwhile.
    using SnapshotDone = std::function<void(Result<std::shared_ptr<const platform::Picture>>)>;
    void snapshot(SnapshotDone done);

    struct Parts;

private:
    explicit ViewerWindow(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// The script that defines window.__tickreel before the page's own scripts run.
std::string bridge_script();

// Whether the view may go to `uri`: only the program's own origin.
bool allowed_in_viewer(std::string_view uri, std::uint16_t port);

}  // namespace tickreel::main
