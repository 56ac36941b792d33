/*
 * Checks the JSON text made for Dink's import and the notes that go with it. dink_import gets the
 * profile's settings and the app's port; where an import could harm a webhook already in use, it
 * leaves that key out and adds a note telling the player what to do by hand. The table goes from
 * an untouched profile to ones with other webhooks, and a last check passes no settings at all.
 */
#include <gtest/gtest.h>

#include "runelite/dink_import.h"

namespace tickreel::runelite {
namespace {

// The expected texts below spell out this port, so they have to change along with it.
constexpr std::uint16_t kPort = 37717;
constexpr const char* kApp = "http://127.0.0.1:37717/dink";
constexpr const char* kDiscord = "https://discord.com/api/webhooks/1/x";
constexpr const char* kNoteC =
    "Your Kill Count Webhook Override has another webhook, so Kill Count Interval is left as it is: take that webhook "
    "out, then set the interval to 1.";

// Keys are given in full, as in the settings file; the import text names them without the
// "dinkplugin." prefix.
Settings settings_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto file = runelite_props::parse("").value();
    for (const auto& [k, v] : pairs) runelite_props::set(file, k, v);
    return file.entries;
}

// The JSON is compared as text, so the order of keys counts. In the comma case the kill-count keys
// are all left out, while the death keys still come. In the overwrite case both overrides already
// hold the app's address, so neither webhook is sent, and the Discord webhook also keeps the
// interval out. With deaths already on and a general Discord webhook, deathWebhook is left to the
// player.
TEST(DinkImport, TextAndNotesByWhatTheSettingsHold) {
    // The quotes belong to the value, as the address is pasted into JSON text.
    const std::string app = "\"http://127.0.0.1:37717/dink\"";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> settings;
        std::string json;
        std::vector<std::string> notes;
    } cases[] = {
        {"bare",
         {},
         "{\"killCountWebhook\":" + app +
             ",\"killCountInterval\":1,\"killCountSendImage\":false,\"killCountEnabled\":true,\"deathWebhook\":" + app +
             ",\"deathEnabled\":true}",
         {}},
        {"a discord kill-count webhook",
         {{"dinkplugin.killCountWebhook", kDiscord}},
         "{\"killCountWebhook\":" + app + ",\"killCountSendImage\":false,\"killCountEnabled\":true,\"deathWebhook\":" +
             app + ",\"deathEnabled\":true}",
         {kNoteC}},
        {"two addresses with a comma",
         {{"dinkplugin.killCountWebhook", "https://a.example/x,https://b.example/y"}},
         "{\"deathWebhook\":" + app + ",\"deathEnabled\":true}",
         {"Kill counts: add the app's address to Dink's Kill Count Webhook Override yourself (Dink's import would "
          "break a webhook there)."}},
        {"overwrite with the app and another",
         {{"dinkplugin.importPolicy", "OVERWRITE_WEBHOOKS"},
          {"dinkplugin.killCountWebhook", std::string(kApp) + "\n" + kDiscord},
          {"dinkplugin.deathWebhook", kApp}},
         "{\"killCountSendImage\":false,\"killCountEnabled\":true,\"deathEnabled\":true}",
         {kNoteC}},
        {"deaths on with a discord webhook",
         {{"dinkplugin.deathEnabled", "true"}, {"dinkplugin.discordWebhook", kDiscord}},
         "{\"killCountWebhook\":" + app +
             ",\"killCountInterval\":1,\"killCountSendImage\":false,\"killCountEnabled\":true,\"deathEnabled\":true}",
         {"Deaths: add http://127.0.0.1:37717/dink to Dink's Death Webhook Override yourself, on a line of its own, "
          "after your Discord webhooks."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto settings = settings_of(c.settings);
        // Passed by pointer because "no settings" is a legal input, used below.
        auto made = dink_import(&settings, kPort);
        EXPECT_EQ(made.json, c.json);
        EXPECT_EQ(made.notes, c.notes);
    }
    // With no settings it isn't known which webhooks the player has, so the death override is
    // never sent blindly. The note gives the address but doesn't mention Discord webhooks.
    auto none = dink_import(nullptr, kPort);
    EXPECT_EQ(none.json.find("deathWebhook"), std::string::npos);
    EXPECT_EQ(none.notes, (std::vector<std::string>{"Deaths: add http://127.0.0.1:37717/dink to Dink's Death Webhook "
                                                    "Override yourself, on a line of its own."}));
}

}  // namespace
}  // namespace tickreel::runelite
