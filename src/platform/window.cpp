#include "platform/window.h"

#include "platform/x11.h"

namespace tickreel::window {

std::optional<GameWindow> pick_game_window(const std::vector<Candidate>& windows, std::string_view title,
                                           std::string_view wm_class) {
    for (const auto& w : windows) {
        if (!w.visible) continue;
        if (!w.title.starts_with(title) || w.title.starts_with("RuneLite Launcher")) continue;
        if (!wm_class.empty() && w.wm_class != wm_class) continue;
        return GameWindow{w.title, w.handle, w.width, w.height, w.minimized};
    }
    return std::nullopt;
}

std::optional<x11::Rect> part_on_screen(x11::Connection& connection, std::uint64_t window, std::uint32_t width,
                                        std::uint32_t height) {
    auto shown = connection.on_screen(window);
    const x11::Rect whole{0, 0, static_cast<int>(width), static_cast<int>(height)};
    if (!shown || shown->contains(whole)) return std::nullopt;
    return shown;
}

std::optional<GameWindow> find_game_window(const std::string& display_name, std::string_view title,
                                           std::string_view wm_class) {
    auto* connection = x11::thread_connection(display_name);
    if (!connection) return std::nullopt;
    // A window the window manager lists but keeps unmapped is out of sight (on another workspace, or
    // minimized by a manager that doesn't mark it so), not closed: the game goes on behind it. Without
    // such a list, an unmapped window is one its own program hid.
    auto managed = connection->managed_windows();
    const bool listed = !managed.empty();
    std::vector<Candidate> candidates;
    for (auto id : listed ? managed : connection->client_windows()) {
        auto info = connection->describe(id);
        if (!info) continue;
        const bool hidden = info->minimized || (listed && !info->mapped);
        candidates.push_back(Candidate{info->id, std::move(info->title), std::move(info->wm_class),
                                       info->mapped || hidden, hidden, info->width, info->height});
    }
    auto game = pick_game_window(candidates, title, wm_class);
    if (game && !game->minimized) {
        game->on_screen = part_on_screen(*connection, game->handle, game->client_width, game->client_height);
    }
    return game;
}

}  // namespace tickreel::window
