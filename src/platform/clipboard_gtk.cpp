#include "platform/clipboard.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtk/gtk.h>

namespace tickreel::platform {

namespace {

using namespace std::chrono_literals;

// A main loop busy for this long (a modal question, a clipboard manager that doesn't answer) is given up on.
constexpr auto kMainLoopWait = 10s;

struct ClipboardWork {
    std::string text;
    std::promise<bool> done;
};

gboolean set_text(gpointer data) {
    auto* work = static_cast<ClipboardWork*>(data);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard) {
        gtk_clipboard_set_text(clipboard, work->text.data(), static_cast<gint>(work->text.size()));
        gtk_clipboard_store(clipboard);
    }
    work->done.set_value(clipboard != nullptr);
    return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<ClipboardWork*>(data); }

}  // namespace

Status copy_to_clipboard(const std::string& text) {
    if (!gdk_display_get_default()) return no_clipboard(text);
    auto* work = new ClipboardWork{text, {}};
    auto done = work->done.get_future();
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, set_text, work, free_work);
    if (done.wait_for(kMainLoopWait) != std::future_status::ready)
        return fail("can't open the clipboard: the desktop didn't answer in time");
    bool taken = false;
    try {
        taken = done.get();
    } catch (const std::future_error&) {
        // The main loop ended and dropped the work unrun.
    }
    if (!taken) return fail("can't open the clipboard: the display has none");
    return {};
}

}  // namespace tickreel::platform
