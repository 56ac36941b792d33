#include "app/desktop_gtk.h"

#include <list>

#include <gtk/gtk.h>
#include <keybinder.h>

#include "platform/clipboard.h"

namespace tickreel::main {

namespace {

void on_keys(const char*, void* data) {
    auto* pressed = static_cast<std::function<void()>*>(data);
    if (*pressed) (*pressed)();
}

// The grabs are never let go, so their handlers live as long as the program.
std::list<std::function<void()>>& grab_handlers() {
    static std::list<std::function<void()>> handlers;
    return handlers;
}

class GtkDesktop final : public Desktop {
public:
    std::unique_ptr<ViewerWindow> open_viewer(ViewerSetup setup) override {
        return open_viewer_window(std::move(setup));
    }

    std::unique_ptr<Tray> build_tray(const std::vector<tray::MenuEntry>& entries,
                                     std::function<void(const std::string&)> chosen) override {
        return build_indicator_tray(entries, std::move(chosen));
    }

    bool grab_keys(const std::string& accelerator, std::function<void()> pressed) override {
        auto& kept = grab_handlers().emplace_back(std::move(pressed));
        if (keybinder_bind(accelerator.c_str(), on_keys, &kept)) return true;
        grab_handlers().pop_back();
        return false;
    }

    Status copy_to_clipboard(const std::string& text) override { return platform::copy_to_clipboard(text); }
};

}  // namespace

}  // namespace tickreel::main

extern "C" __attribute__((visibility("default"))) tickreel::main::Desktop* tickreel_open_desktop() {
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    keybinder_init();
    return new tickreel::main::GtkDesktop();
}
