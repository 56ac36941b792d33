/*
 * Implements the desktop on GTK and exports the one entry that makes it. The entry starts GTK,
 * then keybinder, then hands out an object whose calls go to the window, tray and clipboard code
 * or are answered here. A grabbed key travels from keybinder to on_keys, which calls the handler
 * kept for it in grab_handlers.
 */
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
    // A list keeps its elements in place as others come and go, and keybinder holds the address of
    // each; a vector would move them as it grows.
    static std::list<std::function<void()>> handlers;
    return handlers;
}

// Whether the keyboard's layout has a key for the accelerator's key (many have no F13 to F24).
bool on_keyboard(const std::string& accelerator) {
    guint key = 0;
    GdkModifierType modifiers{};
    // Parsing leaves the key at 0 when the text is no accelerator, and the keymap look-up is then
    // skipped.
    gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    const bool found = key != 0 && gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                                                     key, &keys, &count) &&
                       count > 0;
    g_free(keys);
    return found;
}

class GtkDesktop final : public Desktop {
public:
    std::unique_ptr<ViewerWindow> open_viewer(ViewerSetup setup) override {
        return open_viewer_window(std::move(setup));
    }

    Result<std::unique_ptr<Tray>> build_tray(const std::vector<tray::MenuEntry>& entries,
                                             std::function<void(const std::string&)> chosen) override {
        return build_indicator_tray(entries, std::move(chosen));
    }

    Status grab_keys(const std::string& accelerator, std::function<void()> pressed) override {
        if (!on_keyboard(accelerator)) return fail("the keyboard has no such key");
        // Stored before the bind, which needs the handler's final address; a refused bind takes
        // the same last element off again.
        auto& kept = grab_handlers().emplace_back(std::move(pressed));
        if (keybinder_bind(accelerator.c_str(), on_keys, &kept)) return {};
        grab_handlers().pop_back();
        return fail("another program already uses it");
    }

    Status copy_to_clipboard(const std::string& text) override { return platform::copy_to_clipboard(text); }

    void show_message(const std::string& text) override {
        // The text is an argument to "%s", so a percent sign in it is shown as it stands.
        GtkWidget* dialog =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Tickreel");
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        // The program ends next: the window goes from the screen before it does.
        while (gtk_events_pending()) gtk_main_iteration();
    }
};

}  // namespace

}  // namespace tickreel::main

extern "C" __attribute__((visibility("default"))) tickreel::main::Desktop* tickreel_open_desktop() {
    // Reports a missing display, where gtk_init would end the program.
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    keybinder_init();
    return new tickreel::main::GtkDesktop();
}
