/*
 * Feeds webhook addresses, plugin lists, switches and the kill count interval to the settings
 * readers and checks what they make of them. The address table goes straight to classify_webhook;
 * the settings come from the properties parser, so the readers see unescaped values. A webhook
 * setting is split into lines, each line is sorted by where it points, and the counts end up in
 * the words that describe it.
 */
#include <gtest/gtest.h>

#include "runelite/plugin_settings.h"

namespace tickreel::runelite {
namespace {

// In these texts \\n is an escape that puts a line break inside a value, while a plain \n ends the
// entry.
Settings parsed_settings(std::string_view text) { return runelite_props::parse(text).value().entries; }

TEST(WebhookLines, AreSortedByWhereTheyPoint) {
    struct Case {
        const char* line;
        WebhookKind kind;
        // Rows without a port are judged against 37717. With 80, an http address that names no
        // port is the app's, but an https one isn't.
        std::uint16_t port = 37717;
    } cases[] = {
        {"http://127.0.0.1:37717/dink", WebhookKind::App},
        {"HTTP://LOCALHOST:37717/dink", WebhookKind::App},
        {"  http://localhost:37717/dink  ", WebhookKind::App},
        {"http://me:pw@127.0.0.1:37717/dink", WebhookKind::App},
        {"http://127.0.0.1:037717/dink", WebhookKind::App},
        {"http://127.0.0.1:37717/dink/", WebhookKind::Local},
        {"http://127.0.0.1:37717/DINK", WebhookKind::Local},
        {"http://127.0.0.1:37717/dink?x=1", WebhookKind::Local},
        {"http://127.0.0.1:37718/dink", WebhookKind::Local},
        {"https://127.0.0.1:37717/dink", WebhookKind::Local},
        {"http://[::1]:37717/dink", WebhookKind::Local},
        {"http://127.0.0.2:37717/dink", WebhookKind::Local},
        {"http://127.0.0.1/dink", WebhookKind::Local},
        {"http://127.0.0.1/dink", WebhookKind::App, 80},
        {"https://localhost/dink", WebhookKind::Local, 80},
        {"http://127.0.0.1:99999/dink", WebhookKind::Local},
        {"http://127.0.0.1:/dink", WebhookKind::Local},
        {"https://discord.com/api/webhooks/1/x", WebhookKind::Discord},
        {"https://canary.discord.com/api/webhooks/1/x", WebhookKind::Discord},
        {"https://discordapp.com/api/webhooks/1/x", WebhookKind::Discord},
        {"https://notdiscord.com/api/webhooks/1/x", WebhookKind::Other},
        {"https://example.org/hook", WebhookKind::Other},
        {"127.0.0.1:37717/dink", WebhookKind::Other},
        {"http://127.1/dink", WebhookKind::Other},
        {"http://127.0.0.256/dink", WebhookKind::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_webhook(c.line, c.port), c.kind) << c.line;
}

TEST(WebhookLines, SummaryAndWords) {
    auto s = parsed_settings(
        "dinkplugin.killCountWebhook=http\\://127.0.0.1\\:37717/dink\\nhttps\\://discord.com/api/webhooks/1\\n"
        "https\\://discordapp.com/api/webhooks/2\\n\n");
    auto summary = summarize_webhooks(s, "dinkplugin.killCountWebhook", 37717);
    EXPECT_TRUE(summary.hasApp);
    EXPECT_TRUE(summary.discord);
    // The Discord addresses count as others besides setting discord, so three lines give one app
    // address and 2 others.
    EXPECT_EQ(summary.others, 2u);
    EXPECT_EQ(describe_webhooks(summary.lines, 37717), "the app's address and 2 others");
    EXPECT_EQ(describe_webhooks({"http://127.0.0.1:1/dink"}, 37717), "1 webhook");
    EXPECT_EQ(describe_webhooks({}, 37717), "empty");
    // The value splits into "a", "", "  b  " and ""; trimming and dropping the blanks leaves a and
    // b.
    EXPECT_EQ(setting_lines(parsed_settings("k=a\\n\\n  b  \\n"), "k"), (std::vector<std::string>{"a", "b"}));
}

TEST(PluginSettings, ListsSwitchesAndInterval) {
    auto s = parsed_settings("runelite.externalPlugins=dink, loot-logger ,combat-logger,\n");
    for (auto name : {"dink", "loot-logger", "combat-logger"}) EXPECT_TRUE(hub_listed(s, name));
    EXPECT_FALSE(hub_listed(parsed_settings("runelite.externalPlugins=Dink\n"), "dink"));
    // "True" with a capital reads as off even though the fallback is true: the fallback counts
    // when the key is missing.
    EXPECT_FALSE(switch_on(parsed_settings("a=True\n"), "a", true));
    EXPECT_TRUE(switch_on(parsed_settings("b=1\n"), "a", true));
    struct Case {
        const char* text;
        std::optional<std::int64_t> interval;
    } cases[] = {{" 1 ", 1}, {"+1", 1}, {"-3", -3}, {"1.0", std::nullopt}, {"one", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) {
        runelite_props::PropsFile file = runelite_props::parse("").value();
        // Set rather than parsed from text, because parsing would drop the space in front of " 1
        // ".
        runelite_props::set(file, "dinkplugin.killCountInterval", c.text);
        EXPECT_EQ(kill_count_interval(file.entries), c.interval) << c.text;
    }
}

}  // namespace
}  // namespace tickreel::runelite
