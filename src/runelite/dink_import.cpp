/*
 * Turns a profile's Dink settings into a JSON text, with notes telling the player what to add by
 * hand. dink_import_json picks the profile, reads its settings and passes them to dink_import, or
 * passes null when there are none to use. dink_import lets kill_counts and then deaths fill one
 * Builder, whose fields are written out as text at the end. Which fields are left out depends on
 * the webhooks already in the profile and on whether the import policy replaces them.
 */
#include "runelite/dink_import.h"

#include <fmt/format.h>

#include "json/writer.h"

namespace tickreel::runelite {

namespace {

constexpr const char* kNoteOverwrite =
    "Kill counts: add the app's address to Dink's Kill Count Webhook Override yourself, on a line of its own (your "
    "Import Policy makes Dink's import replace the webhooks there).";
constexpr const char* kNoteBreaks =
    "Kill counts: add the app's address to Dink's Kill Count Webhook Override yourself (Dink's import would break a "
    "webhook there).";
constexpr const char* kNoteInterval =
    "Your Kill Count Webhook Override has another webhook, so Kill Count Interval is left as it is: take that webhook "
    "out, then set the interval to 1.";

enum Field { KillCountWebhook, KillCountInterval, KillCountSendImage, KillCountEnabled, DeathWebhook, DeathEnabled };

// Collects fields in the order they are added, which is also their order in the text. Nothing
// removes duplicates, so a field added twice would have its key written twice.
struct Builder {
    std::string address;
    std::vector<Field> fields;
    std::vector<std::string> notes;

    void add(std::initializer_list<Field> more) { fields.insert(fields.end(), more); }

    // Writes the object by hand: with DeathEnabled alone the result is {"deathEnabled":true}, and
    // with no fields it is {}. The address goes through append_string first, which has to supply
    // the quotes because none are added around it here.
    std::string text() const {
        std::string quoted;
        json::append_string(quoted, address);
        std::string out = "{";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) out += ',';
            switch (fields[i]) {
                case KillCountWebhook:
                    out += "\"killCountWebhook\":" + quoted;
                    break;
                case KillCountInterval:
                    out += "\"killCountInterval\":1";
                    break;
                case KillCountSendImage:
                    out += "\"killCountSendImage\":false";
                    break;
                case KillCountEnabled:
                    out += "\"killCountEnabled\":true";
                    break;
                case DeathWebhook:
                    out += "\"deathWebhook\":" + quoted;
                    break;
                case DeathEnabled:
                    out += "\"deathEnabled\":true";
                    break;
            }
        }
        return out + "}";
    }
};

// Looks at the raw value, where a comma or semicolon counts as a separator; a setting that is
// missing holds none.
bool holds_list_separator(const Settings& s, std::string_view key) {
    auto value = runelite_props::get(s, key);
    return value && value->find_first_of(",;") != std::string_view::npos;
}

// When the import overwrites, the webhook field may go in only if it can't wipe out another entry;
// otherwise it goes in unless the present value holds a comma or semicolon. The interval is set to
// 1 only when no other webhook is in the list.
void kill_counts(Builder& b, const Settings& s, bool overwrite, std::uint16_t port) {
    auto k = summarize_webhooks(s, "dinkplugin.killCountWebhook", port);
    if (overwrite) {
        if (k.others > 0 && k.hasApp) {
            b.notes.emplace_back(kNoteInterval);
            b.add({KillCountSendImage, KillCountEnabled});
        } else if (!k.hasApp && (k.others > 0 || !k.local.empty())) {
            b.notes.emplace_back(kNoteOverwrite);
        } else if (!k.local.empty()) {
            // The branches above took the rest, so here the app's address is already in the list
            // and no other webhook is. The list needs no change and the webhook field stays out.
            b.add({KillCountInterval, KillCountSendImage, KillCountEnabled});
        } else {
            b.add({KillCountWebhook, KillCountInterval, KillCountSendImage, KillCountEnabled});
        }
        return;
    }
    // This returns before a field is added, so the kill count settings stay as they are and the
    // player gets just the note.
    if (holds_list_separator(s, "dinkplugin.killCountWebhook")) {
        b.notes.emplace_back(kNoteBreaks);
        return;
    }
    b.add({KillCountWebhook});
    if (k.others > 0) {
        b.notes.emplace_back(kNoteInterval);
        b.add({KillCountSendImage, KillCountEnabled});
    } else {
        b.add({KillCountInterval, KillCountSendImage, KillCountEnabled});
    }
}

void deaths(Builder& b, const Settings& s, bool overwrite, std::uint16_t port) {
    bool has_lines = !setting_lines(s, "dinkplugin.deathWebhook").empty();
    // The webhook is left out in three cases: the override has lines and the import would replace
    // them, it has lines and a separator in them, or it is empty while deaths are on and the main
    // Discord webhook has lines. In the last case the note asks for the address to go after those
    // webhooks.
    bool left_out = (has_lines && overwrite) || (has_lines && holds_list_separator(s, "dinkplugin.deathWebhook")) ||
                    (!has_lines && switch_on(s, "dinkplugin.deathEnabled", false) &&
                     !setting_lines(s, "dinkplugin.discordWebhook").empty());
    if (!left_out) {
        // The note is needed only while the app's address is missing from the override; if it is
        // already there, nothing is left for the player to do.
        b.add({DeathWebhook});
    } else if (!summarize_webhooks(s, "dinkplugin.deathWebhook", port).hasApp) {
        b.notes.push_back(fmt::format(
            "Deaths: add {} to Dink's Death Webhook Override yourself, on a line of its own, after your Discord "
            "webhooks.",
            b.address));
    }
    b.add({DeathEnabled});
}

}  // namespace

DinkImport dink_import(const Settings* settings, std::uint16_t port) {
    Builder b{app_address(port), {}, {}};
    // Without settings nobody can tell what the death override holds, so its webhook becomes a
    // note while the kill count fields all go in.
    if (!settings) {
        b.add({KillCountWebhook, KillCountInterval, KillCountSendImage, KillCountEnabled, DeathEnabled});
        b.notes.push_back(
            fmt::format("Deaths: add {} to Dink's Death Webhook Override yourself, on a line of its own.", b.address));
        return {b.text(), b.notes};
    }
    auto policy = runelite_props::get(*settings, "dinkplugin.importPolicy");
    // A missing policy counts as not overwriting, and the name may stand anywhere in the value.
    bool overwrite = policy && policy->find("OVERWRITE_WEBHOOKS") != std::string_view::npos;
    kill_counts(b, *settings, overwrite, port);
    deaths(b, *settings, overwrite, port);
    return {b.text(), b.notes};
}

std::expected<nlohmann::json, Refusal> dink_import_json(const state::AppState& state, const Machine& machine,
                                                        std::optional<std::int64_t> asked) {
    const std::uint16_t port = state.startup_settings.port;
    auto context = load_context(state, machine, asked);
    std::optional<runelite_props::PropsFile> settings;
    // If no profile could be chosen, or its file can't be read, settings stays empty and the
    // general text is answered. A refusal comes only from chosen_profile.
    if (std::holds_alternative<ChosenProfile>(context.chosen)) {
        auto chosen = chosen_profile(context, asked);
        if (!chosen) return std::unexpected(chosen.error());
        if (auto read = read_profile_settings(context.folder.dir, chosen->profile)) settings = std::move(*read);
    }
    auto made = dink_import(settings ? &settings->entries : nullptr, port);
    return nlohmann::json{{"json", made.json}, {"notes", made.notes}};
}

}  // namespace tickreel::runelite
