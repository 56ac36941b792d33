/*
 * Builds the viewer's GTK window around a WebKit view of the page served on 127.0.0.1. A call from
 * the page travels from window.__tickreel.invoke to on_message, which answers it through
 * run_command or, for a folder, once the picker closes. Events go the other way: emit evaluates a
 * script that calls the page's listeners. The signal handlers share one Parts through a raw
 * pointer, so it has to stay at its address until the window is destroyed.
 */
#include "app/viewer_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <expected>

#include "app/desktop.h"
#include "platform/picture.h"

namespace tickreel::main {

namespace {

constexpr int kWidth = 1400;
constexpr int kHeight = 900;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 600;
constexpr int kIconSize = 128;
// The same name stands in bridge_script's messageHandlers.tickreel and in the "::tickreel" detail
// of the signal in make_bridge. Change all three together, or invoke no longer reaches on_message.
constexpr const char* kHandler = "tickreel";

// Ends without a slash: allowed_in_viewer looks at the character that follows, and load_page adds
// the slash itself.
std::string origin(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

// Text outside this module (a chosen path) may not be UTF-8: its bad bytes become U+FFFD.
std::string json_text(const nlohmann::json& value) {
    // The replace handler matters because nlohmann's default one throws on invalid UTF-8. The -1
    // keeps the text on one line.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A JSON text as a JavaScript expression: JSON is one, once U+2028 and U+2029 are escaped for older engines.
std::string script_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both characters are three bytes long and differ in the last, which picks the escape.
        // Near the end of the text compare sees fewer than three bytes and simply doesn't match.
        // In valid JSON they can stand only inside strings, where the escape means the same
        // character.
        if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // With the loop's own step this passes all three bytes.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The page's own background. Until the web process paints, the X server clears a new window and GTK draws
// its theme's background, both light by default: the window takes this colour from its first frame.
constexpr GdkRGBA kBackground{20 / 255.0, 17 / 255.0, 14 / 255.0, 1.0};
// The same colour as kBackground, since 20, 17 and 14 are 14, 11 and 0e in hexadecimal. Keep the
// two in step, or the window changes shade while it opens.
constexpr const char* kBackgroundCss = "window { background-color: #14110e; }";

// What the signal handlers work on. It lives on the heap, owned by the GtkViewerWindow, because
// the handlers keep its plain address.
struct Parts {
    ViewerSetup setup;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// The script that defines window.__tickreel before the page's own scripts run.
std::string bridge_script() {
    // invoke returns the promise that on_message's reply settles, and sends {} when the page gives
    // no args. emit catches what a listener throws, so one failing listener doesn't keep the event
    // from the others, and an event without listeners does nothing. listen returns the function
    // that removes the listener again.
    return R"JS((() => {
  const listeners = new Map();
  const post = window.webkit.messageHandlers.tickreel;
  window.__tickreel = Object.freeze({
    hosted: true,
    invoke(cmd, args) { return post.postMessage({ cmd: String(cmd), args: args || {} }); },
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => listeners.get(event).delete(fn);
    },
    emit(event, payload) {
      for (const fn of listeners.get(event) || []) { try { fn({ event, payload }); } catch (e) { console.error(e); } }
    },
  });
})();)JS";
}

// Whether the view may go to `uri`: only the program's own origin.
bool allowed_in_viewer(std::string_view uri, std::uint16_t port) {
    const auto own = origin(port);
    if (!uri.starts_with(own)) return false;
    const auto rest = uri.substr(own.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    if (parts->setup.close_requested) parts->setup.close_requested();
    // TRUE stops GTK's default handling, which would destroy the window while the GtkViewerWindow
    // still points to it. Whether it hides or goes is left to close_requested.
    return TRUE;
}

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    // Has to come before the cast below: a response decision is not a navigation decision. FALSE
    // leaves it to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool own = parts->setup.port && uri && allowed_in_viewer(uri, *parts->setup.port);
    // A request for a new window is refused even for the program's own origin, so links can't open
    // a second view.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// The web view's menu stays in text fields, for copy and paste; elsewhere the page has none.
gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    // TRUE suppresses the menu and FALSE lets WebKit show it, so without a hit result there is
    // none.
    return hit && webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

// Settles the page's promise: an error rejects it with the message, a result resolves it with the
// parsed value. The result must therefore be JSON text, so a plain string needs its quotes.
void reply_with(WebKitScriptMessageReply* reply, JSCValue* message, const Result<std::string>& result) {
    if (!result) {
        webkit_script_message_reply_return_error_message(reply, result.error().message.c_str());
        return;
    }
    // Made in the message's own context, the one in which the page's promise waits.
    JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), result->c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

Result<std::string> run_command(Parts& parts, const nlohmann::json& parsed) {
    // Text that on_message couldn't parse ends up here too, as a discarded value that is not an
    // object.
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) return fail("Expected a command");
    // Missing args become {}, but args that are present keep whatever JSON type the page sent, so
    // the command has to check it.
    const auto args = parsed.value("args", nlohmann::json::object());
    // `command` is called without a check for an empty function, so the setup has to provide it.
    return parts.setup.command(parsed["cmd"].get<std::string>(), args);
}

// A folder picker the page asked for; the page's promise waits until the user answers it.
struct FolderPick {
    // Both are references of the pick's own, taken in pick_folder and released in
    // on_folder_picked.
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

// Runs for any answer to the dialog. Without an accepted path `chosen` stays a JSON null, which
// the page receives as null, so cancelling resolves the promise rather than rejecting it.
void on_folder_picked(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pick = static_cast<FolderPick*>(data);
    nlohmann::json chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = path;
            g_free(path);
        }
    }
    // The path goes through json_text because a file name may hold bytes that aren't UTF-8.
    JSCValue* value = jsc_value_new_from_json(pick->context, json_text(chosen).c_str());
    webkit_script_message_reply_return_value(pick->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pick->reply);
    g_object_unref(pick->context);
    g_object_unref(dialog);
    delete pick;
}

// "pick_folder" {title, start}: the chosen folder's path, or null when the user cancels.
void pick_folder(Parts& parts, const nlohmann::json& args, JSCValue* message, WebKitScriptMessageReply* reply) {
    // contains is false for a value that isn't an object, so args of another type fall back to the
    // default title and no start folder.
    const std::string title = args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>()
                                                                                  : std::string("Choose a folder");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(parts.window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (args.contains("start") && args["start"].is_string()) {
        const auto start = args["start"].get<std::string>();
        if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    }
    // The dialog is shown without blocking and on_message returns before the user answers, so the
    // reply and the context need references that last until then. The chooser's own reference is
    // also left for on_folder_picked to drop.
    auto* pick = new FolderPick{webkit_script_message_reply_ref(reply),
                                JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    g_signal_connect(chooser, "response", G_CALLBACK(on_folder_picked), pick);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    // May give null for a value that has no JSON form, hence the "null" below, which run_command
    // then refuses.
    char* text = jsc_value_to_json(message, 0);
    // The false turns exceptions off: bad text yields a discarded value instead of a throw through
    // WebKit's C code.
    const auto parsed = nlohmann::json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    // Handled apart from the other commands because its answer comes later, while run_command has
    // its result at once. The is_object test comes first since value() throws on other types.
    if (parsed.is_object() && parsed.value("cmd", nlohmann::json()) == "pick_folder") {
        pick_folder(*parts, parsed.value("args", nlohmann::json::object()), message, reply);
        return TRUE;
    }
    reply_with(reply, message, run_command(*parts, parsed));
    // TRUE tells WebKit that the message is handled, and that the reply may still follow, as it
    // does for pick_folder.
    return TRUE;
}

// The caller owns the returned context. The context holds its own reference to the manager, so the
// local one is dropped here.
WebKitWebContext* make_context(const std::filesystem::path& folder) {
    const auto data = (folder / "data").string();
    const auto cache = (folder / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

// Only the top frame gets the script, so a page in an inner frame has no window.__tickreel. The
// content manager keeps its own reference to the script.
void add_script(WebKitUserContentManager* content, const std::string& text, WebKitUserScriptInjectionTime when) {
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

WebKitUserContentManager* make_bridge(Parts* parts) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_script(content, bridge_script(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    // The tests drive the page in this window, which no browser automation reaches, with a script of their
    // own that runs after the page's.
    if (!parts->setup.test_script.empty())
        add_script(content, parts->setup.test_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    // The null world is the default one, where the page's scripts and the bridge script run, so
    // they can see the handler.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tickreel", G_CALLBACK(on_message), parts);
    return content;
}

WebKitWebView* make_view(Parts* parts) {
    WebKitWebContext* context = make_context(parts->setup.website_data);
    WebKitUserContentManager* content = make_bridge(parts);
    // Context and content manager can be given only at construction, hence g_object_new. The view
    // then holds its own references, and the two local ones are dropped.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifdef TICKREEL_DEBUG_BUILD
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    // Lets the page start playback from script, without a click first.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // Covers the view's area until the page paints, as paint_dark does for the window around it.
    webkit_web_view_set_background_color(view, &kBackground);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), parts);
    g_signal_connect(view, "context-menu", G_CALLBACK(no_context_menu), parts);
    return view;
}

void load_page(Parts& parts) {
    if (!parts.setup.port) {
        webkit_web_view_load_html(parts.view,
                                  "<!doctype html><meta charset=utf-8><title>Tickreel</title>"
                                  "<p style='font:16px sans-serif;margin:2em'>The viewer can't load: the program's "
                                  "local server has no port (see app.log).</p>",
                                  nullptr);
        return;
    }
    webkit_web_view_load_uri(parts.view, (origin(*parts.setup.port) + "/").c_str());
}

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes over the callback that snapshot put on the heap, so it is freed on the failure path as
    // well.
    std::unique_ptr<ViewerWindow::SnapshotDone> done(static_cast<ViewerWindow::SnapshotDone*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!surface) {
        std::string why = error ? error->message : "the web view gave no picture";
        if (error) g_error_free(error);
        return (*done)(fail(why));
    }
    (*done)(feedback::TakeJpeg([picture = platform::Picture::adopt_cairo_surface(surface)](double scale, int quality) {
        // The picture moves into the closure, so JPEGs can be drawn after this callback has
        // returned, with the scale and quality chosen then.
        return picture->jpeg(scale, quality);
    }));
}

// Passed to WebKit only when emit got a `done`, which it takes over and frees. The script's value
// is of no interest and is just released; success or failure is told by `error`.
void on_emitted(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ViewerWindow::EmitDone> done(static_cast<ViewerWindow::EmitDone*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (!error) return (*done)({});
    std::string why = error->message;
    g_error_free(error);
    (*done)(fail(why));
}

// Owns the Parts. The destructor's body destroys the window, and with it the view, before the
// member `parts_` is released, so handlers that run during the destruction still find it.
class GtkViewerWindow final : public ViewerWindow {
public:
    explicit GtkViewerWindow(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
    ~GtkViewerWindow() override {
        if (parts_->window) gtk_widget_destroy(parts_->window);
    }

    void present() override {
        // Deiconify undoes minimising, show undoes hide(), and present then raises the window and
        // asks for the focus.
        gtk_window_deiconify(GTK_WINDOW(parts_->window));
        gtk_widget_show(parts_->window);
        gtk_window_present(GTK_WINDOW(parts_->window));
    }

    void hide() override { gtk_widget_hide(parts_->window); }

    // GTK's own flag, which hide() clears but minimising or being covered does not.
    bool visible() const override { return gtk_widget_get_visible(parts_->window); }

    std::uint64_t x_window() const override {
        // There is no GdkWindow before the widget is realized, and under a display other than X11
        // it has no X id. Both cases give 0.
        GdkWindow* window = gtk_widget_get_window(parts_->window);
        if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
        return gdk_x11_window_get_xid(window);
    }

    // The event name is turned into a JSON string here, but the payload is put into the script as
    // it stands and must already be JSON. For the event saved with payload {"n":1} the script is
    // window.__tickreel.emit("saved", {"n":1});
    void emit(std::string_view event, std::string_view payload_json, EmitDone done) override {
        // Without the bridge the script fails, and that failure is the answer `done` hears.
        const auto script = fmt::format("window.__tickreel.emit({}, {});", script_value(json_text(std::string(event))),
                                        script_value(payload_json));
        // Taken out of `done` before the call: its arguments may be read in any order.
        auto* waiting = done ? new EmitDone(std::move(done)) : nullptr;
        webkit_web_view_evaluate_javascript(parts_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            waiting ? on_emitted : nullptr, waiting);
    }

    // The picture arrives after this returns, so the callback goes to the heap and on_snapshot
    // frees it. Just the visible part of the page is taken, not what is scrolled out of view.
    void snapshot(SnapshotDone done) override {
        webkit_web_view_get_snapshot(parts_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                     nullptr, on_snapshot, new SnapshotDone(std::move(done)));
    }

    std::optional<std::string> ask_save_path(const std::string& name, const std::string& filter_name,
                                             const std::string& extension) override {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(parts_->window),
                                                                   GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // GTK asks before an existing file is chosen, so an accepted path may name a file that is
        // already there.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, name.c_str());
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, filter_name.c_str());
        // An extension of "mp4" gives the pattern "*.mp4", so pass it without the dot. The filter
        // affects only which files are listed: a name typed without the extension comes back
        // without it.
        gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
        std::optional<std::string> chosen;
        // Other callbacks of the main loop, commands from the page among them, can run before this
        // returns.
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            if (char* file = gtk_file_chooser_get_filename(chooser)) {
                chosen = file;
                g_free(file);
            }
        }
        g_object_unref(dialog);
        return chosen;
    }

private:
    std::unique_ptr<Parts> parts_;
};

// The icon drawn from the SVG text, or why it couldn't be: GdkPixbuf reads SVG only through a loader that a
// machine may lack.
std::expected<GdkPixbuf*, std::string> read_icon(GdkPixbufLoader* loader, const std::string& svg) {
    GError* error = nullptr;
    // Set before any data arrives, so that the SVG is drawn at this size.
    gdk_pixbuf_loader_set_size(loader, kIconSize, kIconSize);
    bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), &error);
    // The loader has to be closed even after a failed write, so close comes before `&& read`.
    // After such a failure `error` is already filled and must not be passed again, hence the null.
    read = gdk_pixbuf_loader_close(loader, read ? &error : nullptr) && read;
    std::string why = error ? error->message : "the picture is empty";
    g_clear_error(&error);
    // Belongs to the loader: the pointer is good only as long as the caller keeps the loader.
    GdkPixbuf* picture = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!picture) return std::unexpected(why);
    return picture;
}

void set_icon(GtkWindow* window, const ViewerSetup& setup) {
    // No icon was asked for, so this isn't reported as unreadable.
    if (setup.icon_svg.empty()) return;
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &error);
    if (!loader) {
        const std::string why = fmt::format("there is no SVG loader for GdkPixbuf ({})", error->message);
        g_clear_error(&error);
        if (setup.icon_unreadable) setup.icon_unreadable(why);
        return;
    }
    auto picture = read_icon(loader, setup.icon_svg);
    if (picture) {
        gtk_window_set_icon(window, *picture);
    } else if (setup.icon_unreadable) {
        setup.icon_unreadable(picture.error());
    }
    // Released only after the window has taken its own reference to the picture.
    g_object_unref(loader);
}

void on_realize(GtkWidget* window, gpointer) {
    // Deprecated for drawing, but the one way to set the X window's own background, which the X server
    // paints before GTK draws anything.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(window), &kBackground);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Call it before the window is realized, since on_realize is what sets the X window's background.
// The CSS covers what GTK draws and on_realize what the X server clears; either one alone would
// leave a light flash.
void paint_dark(GtkWidget* window) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kBackgroundCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
}

}  // namespace

// Minimising needs nothing of ours: the web view follows its window's iconified state, so the page is hidden
// while the window is minimised and shown again on restore, and being the window's only focusable widget it
// takes the focus whenever the restored window gets it (tests/app/window_page_test.cpp holds it to that).
std::unique_ptr<ViewerWindow> open_viewer_window(ViewerSetup setup) {
    // Created before the widgets because make_view and the delete-event handler take its address.
    auto parts = std::make_unique<Parts>();
    parts->setup = std::move(setup);
    parts->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(parts->window), "Tickreel");
    paint_dark(parts->window);
    set_icon(GTK_WINDOW(parts->window), parts->setup);
    gtk_window_set_default_size(GTK_WINDOW(parts->window), kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    // Keeps the user from shrinking the window below 900 by 600.
    gtk_window_set_geometry_hints(GTK_WINDOW(parts->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    parts->view = make_view(parts.get());
    // The container takes over the new view's floating reference, so the view lives and dies with
    // the window.
    gtk_container_add(GTK_CONTAINER(parts->window), GTK_WIDGET(parts->view));
    g_signal_connect(parts->window, "delete-event", G_CALLBACK(on_delete), parts.get());
    load_page(*parts);
    // Realizes the window, which runs on_realize, so the colours had to be set up before this.
    gtk_widget_show_all(parts->window);
    // Moving the unique_ptr leaves the Parts where it is, so the handlers' pointers stay valid.
    return std::make_unique<GtkViewerWindow>(std::move(parts));
}

}  // namespace tickreel::main
