/*
 * Builds the tray menu out of GTK widgets and keeps it in step with what the program tells it. A
 * chosen entry travels from GTK's "activate" signal through a small heap record to one callback,
 * which gets the entry's id. The widgets and flags sit in one shared block that the signal
 * handlers point into, so its address must not change while the menu can still send signals. The
 * update entry and its separator are made once and then moved in and out of the menu as the status
 * changes.
 */
#include "app/desktop_gtk.h"

#include <map>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace tickreel::main {

namespace {

// Held by unique_ptr, so handing it from the builder to the tray leaves the pointers in each
// Choice valid.
struct Parts {
    std::function<void(const std::string&)> chosen;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    // Widgets by entry id, without a reference of their own; separators aren't listed. The update
    // entry is here too, even while it is out of the menu.
    std::map<std::string, GtkWidget*> items;
    GtkWidget* update_item = nullptr;
    GtkWidget* update_separator = nullptr;
    // Whether the two update widgets are in the menu now, so that repeated passes neither insert
    // nor remove them twice.
    bool update_shown = false;
    bool setting_check = false;  // a check mark set by the program is no choice of the user's
    std::string tooltip = "Tickreel";
};

// What one signal connection carries; it belongs to the connection, which deletes it through
// free_choice.
struct Choice {
    Parts* parts;
    std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
    auto* choice = static_cast<Choice*>(data);
    if (choice->parts->setting_check) return;
    choice->parts->chosen(choice->id);
}

void free_choice(gpointer data, GClosure*) { delete static_cast<Choice*>(data); }

GtkWidget* make_item(Parts* parts, const tray::MenuEntry& entry) {
    if (entry.kind == tray::EntryKind::Separator) return gtk_separator_menu_item_new();
    GtkWidget* item = entry.kind == tray::EntryKind::Check ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                                                           : gtk_menu_item_new_with_label(entry.text.c_str());
    // Set before the signal is connected, so an initial check mark isn't taken for a choice.
    if (entry.kind == tray::EntryKind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
    gtk_widget_set_sensitive(item, entry.enabled);
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new Choice{parts, entry.id}, free_choice,
                          GConnectFlags(0));
    parts->items[entry.id] = item;
    return item;
}

// The indicator speaks to the desktop's tray over the session bus. Without one it would only print library
// warnings and never show, so it isn't built at all and the program says once why.
Status session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string why = error ? error->message : "no session bus";
        // Freed only after its message was copied into the text.
        if (error) g_error_free(error);
        return fail("there is no session bus (" + why + ")");
    }
    // The connection was only needed to learn that the bus answers.
    g_object_unref(bus);
    return {};
}

void set_label(GtkWidget* item, const std::string& text) {
    if (item) gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
}

class IndicatorTray final : public Tray {
public:
    explicit IndicatorTray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
    ~IndicatorTray() override {
        if (parts_->indicator) g_object_unref(parts_->indicator);
        // Drops the references taken when the two were made, which are held whether or not they
        // are in the menu.
        g_object_unref(parts_->update_item);
        g_object_unref(parts_->update_separator);
    }

    void set_tooltip(const std::string& text) override {
        parts_->tooltip = text;
        app_indicator_set_title(parts_->indicator, text.c_str());
    }

    std::string entry_text(const std::string& id) const override {
        auto found = parts_->items.find(id);
        if (found == parts_->items.end()) return {};
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(found->second));
        return label ? label : "";
    }

    void set_recording(const tray::RecordingEntries& entries) override {
        // These lookups count on the menu having been built with the ids "pause" and "stop"; the
        // subscript would add a null widget for a missing one.
        set_label(parts_->items["pause"], entries.pause);
        gtk_widget_set_sensitive(parts_->items["pause"], entries.pause_enabled);
        set_label(parts_->items["stop"], entries.stop);
    }

    void set_check(bool starts_at_login) override {
        // GTK sends "activate" for a change made by code too, and does so inside the call; the
        // flag makes on_activate pass over it.
        parts_->setting_check = true;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(parts_->items["autostart"]), starts_at_login);
        parts_->setting_check = false;
    }

    void set_visible(bool visible) override {
        app_indicator_set_status(parts_->indicator,
                                 visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    }

    void apply_status(const tray::StatusPass& pass) override {
        if (pass.update && !parts_->update_shown) {
            // Positions 0 and 1 put the update above the first regular entry, with its separator
            // below it.
            gtk_menu_shell_insert(GTK_MENU_SHELL(parts_->menu), parts_->update_item, 0);
            gtk_menu_shell_insert(GTK_MENU_SHELL(parts_->menu), parts_->update_separator, 1);
            gtk_widget_show(parts_->update_item);
            gtk_widget_show(parts_->update_separator);
            parts_->update_shown = true;
        } else if (!pass.update && parts_->update_shown) {
            // Removing drops the menu's reference; the one held here keeps the widget alive for
            // the next insert.
            gtk_container_remove(GTK_CONTAINER(parts_->menu), parts_->update_item);
            gtk_container_remove(GTK_CONTAINER(parts_->menu), parts_->update_separator);
            parts_->update_shown = false;
        }
        // Done on each pass with an update, not just when it is put in: the same entry goes from
        // available to downloading with a new text and turns grey.
        if (pass.update) {
            set_label(parts_->update_item, pass.update->text);
            gtk_widget_set_sensitive(parts_->update_item, pass.update->enabled);
        }
        set_label(parts_->items["quit"], pass.quit_text);
    }

private:
    std::unique_ptr<Parts> parts_;
};

}  // namespace

Result<std::unique_ptr<Tray>> build_indicator_tray(const std::vector<tray::MenuEntry>& entries,
                                                   std::function<void(const std::string&)> chosen) {
    // Comes before any widget is made, so a refusal leaves nothing to clean up.
    if (auto bus = session_bus(); !bus) return fail(bus.error());
    auto parts = std::make_unique<Parts>();
    parts->chosen = std::move(chosen);
    parts->menu = gtk_menu_new();
    for (const auto& entry : entries) {
        gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), make_item(parts.get(), entry));
    }
    // Made with the menu, put in only while there is an update to tell about.
    parts->update_item = g_object_ref_sink(make_item(parts.get(), {"update", tray::EntryKind::Item, "Update…"}));
    // A new widget's reference is floating and the menu would take it over; sinking it first makes
    // it the tray's own.
    parts->update_separator = g_object_ref_sink(gtk_separator_menu_item_new());
    // Doesn't reach the two update widgets, which aren't in the menu yet; apply_status shows them
    // itself.
    gtk_widget_show_all(parts->menu);
    parts->indicator = app_indicator_new("tickreel", "media-record", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
    app_indicator_set_title(parts->indicator, parts->tooltip.c_str());
    // A middle click on the indicator then acts as choosing "open", which must be in the menu by
    // now.
    app_indicator_set_secondary_activate_target(parts->indicator, parts->items["open"]);
    app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::make_unique<IndicatorTray>(std::move(parts));
}

}  // namespace tickreel::main
