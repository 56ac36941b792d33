/*
 * Checks the plan of setting changes that would make a profile ready for the app. make_plan takes
 * the settings, the player's options, the port and a seed, and returns the changes in order, the
 * Plugin Hub plugins that are missing and a fingerprint. A change holds the value to write as well
 * as texts for what was there before and what comes after. Several tests start from a profile in
 * which everything is right and alter one or two keys, so that a change in the plan can be traced
 * to them.
 */
#include <gtest/gtest.h>

#include "runelite/plan.h"

namespace tickreel::runelite {
namespace {

constexpr std::uint16_t kPort = 37717;
constexpr const char* kApp = "http://127.0.0.1:37717/dink";
constexpr const char* kDiscord = "https://discord.com/api/webhooks/1/x";

Settings settings_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto file = runelite_props::parse("").value();
    for (const auto& [k, v] : pairs) runelite_props::set(file, k, v);
    return file.entries;
}

// The profile for which the plan is empty. A new step in the plan needs its key here too, unless a
// missing key already counts as right, as with combatlogger.allowLiveLogging.
const std::vector<std::pair<std::string, std::string>> kAllSet = {
    {"runelite.externalPlugins", "dink,loot-logger,combat-logger"},
    {"dinkplugin.killCountWebhook", kApp},
    {"dinkplugin.killCountEnabled", "true"},
    {"dinkplugin.killCountInterval", "1"},
    {"dinkplugin.killCountSendImage", "false"},
    {"dinkplugin.deathWebhook", kApp},
    {"dinkplugin.deathEnabled", "true"},
    {"screenshot.playerDeath", "true"},
    {"screenshot.notifyWhenTaken", "false"},
    {"reportButton.time", "GAME_TICKS"},
};

// Each pair replaces the key's value, and an empty value takes the key out altogether, which tests
// the default. With {"dinkplugin.killCountInterval", "50"} the 1 is removed and 50 is added at the
// end.
std::vector<std::pair<std::string, std::string>> all_set_but(std::vector<std::pair<std::string, std::string>> changed) {
    auto pairs = kAllSet;
    for (auto& [k, v] : changed) {
        std::erase_if(pairs, [&](const auto& p) { return p.first == k; });
        if (!v.empty()) pairs.emplace_back(k, v);
    }
    return pairs;
}

// Points into the plan's own list, or is null when the key isn't changed. A result that is read
// later needs a plan kept in a variable; calls on a temporary plan may only look at it within the
// same expression.
const FixChange* change_of(const FixPlan& plan, std::string_view key) {
    for (const auto& c : plan.changes)
        if (c.key == key) return &c;
    return nullptr;
}

// Port and seed stay the same, so plans made here differ only by settings and options.
FixPlan plan_of(const Settings& settings, FixOptions options = {}) {
    return make_plan(settings, options, kPort, "seed");
}

TEST(FixPlan, SettingsAlreadySetNeedNothing) {
    auto plan = plan_of(settings_of(kAllSet));
    EXPECT_TRUE(plan.changes.empty());
    EXPECT_TRUE(plan.hubMissing.empty());
    // A plan with nothing to do still has a fingerprint: 16 lowercase hexadecimal digits.
    EXPECT_EQ(plan.fingerprint.size(), 16u);
    EXPECT_EQ(plan.fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The order is part of the result, beginning with the plugins and ending with the Report Button.
TEST(FixPlan, AFreshProfileGetsEveryStepInOrder) {
    auto plan = plan_of(settings_of({}));
    std::vector<std::string> keys;
    for (const auto& c : plan.changes) keys.push_back(c.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"runelite.externalPlugins", "dinkplugin.killCountWebhook",
                                              "dinkplugin.killCountEnabled", "dinkplugin.killCountInterval",
                                              "dinkplugin.killCountSendImage", "dinkplugin.deathWebhook",
                                              "dinkplugin.deathEnabled", "screenshot.playerDeath",
                                              "screenshot.notifyWhenTaken", "reportButton.time"}));
    EXPECT_EQ(plan.hubMissing, (std::vector<std::string>{"dink", "loot-logger", "combat-logger"}));
    // The player reads the plugins' display names, while the file gets their ids.
    EXPECT_EQ(change_of(plan, "runelite.externalPlugins")->to, "Dink, Loot Logger, Rivira Voveze");
    EXPECT_EQ(change_of(plan, "runelite.externalPlugins")->value, "dink,loot-logger,combat-logger");
    // The key is absent, so the text shows the plugin's default instead of an empty value.
    EXPECT_EQ(change_of(plan, "dinkplugin.killCountInterval")->from, "50");
    EXPECT_EQ(change_of(plan, "reportButton.time")->from, "Login Time");
}

// An empty choice and no choice differ: an empty list adds no plugin, while leaving it out, as the
// default options do, takes all three.
TEST(FixPlan, PluginHubChoices) {
    auto only_dink = plan_of(settings_of({}), {std::vector<std::string>{"dink"}, false});
    EXPECT_EQ(change_of(only_dink, "runelite.externalPlugins")->value, "dink");
    EXPECT_EQ(change_of(only_dink, "runelite.externalPlugins")->to, "Dink");
    // The choice limits what is added, not what is reported: all three still count as missing.
    EXPECT_EQ(only_dink.hubMissing.size(), 3u);
    EXPECT_FALSE(change_of(plan_of(settings_of({}), {std::vector<std::string>{}, false}), "runelite.externalPlugins"));
    auto appended = plan_of(settings_of({{"runelite.externalPlugins", " abc, def, "}}),
                            {std::vector<std::string>{"dink", "loot-logger"}, false});
    // New ids go after the player's own. Blanks at the ends and the last comma are dropped, but
    // the space inside "abc, def" is left alone.
    EXPECT_EQ(change_of(appended, "runelite.externalPlugins")->value, "abc, def,dink,loot-logger");
    auto loot_off = settings_of({{"runelite.lootloggerplugin", "false"}});
    // A plugin that was switched off is turned on only if it is among the chosen ones.
    EXPECT_FALSE(change_of(plan_of(loot_off, {std::vector<std::string>{}, false}), "runelite.lootloggerplugin"));
    auto turned_on = plan_of(loot_off);
    ASSERT_TRUE(change_of(turned_on, "runelite.lootloggerplugin"));
    EXPECT_EQ(change_of(turned_on, "runelite.lootloggerplugin")->label, "Turn on Loot Logger");
}

// A Discord webhook is kept beside the app's address unless the options ask for its removal. While
// it stays, the interval isn't touched, since an interval of 1 would send every kill there.
TEST(FixPlan, KillCountWebhooks) {
    auto discord =
        settings_of(all_set_but({{"dinkplugin.killCountWebhook", kDiscord}, {"dinkplugin.killCountInterval", "50"}}));
    auto kept = plan_of(discord);
    EXPECT_EQ(change_of(kept, "dinkplugin.killCountWebhook")->from, "1 webhook");
    EXPECT_EQ(change_of(kept, "dinkplugin.killCountWebhook")->to, "the app's address and 1 other");
    EXPECT_FALSE(change_of(kept, "dinkplugin.killCountInterval"));
    EXPECT_EQ(kept.killCountOthers, 1u);
    EXPECT_TRUE(kept.killCountDiscord);
    // Here `true` asks for the other webhooks to go. With only the app's address left, the
    // interval can be changed from 50.
    auto removed = plan_of(discord, {std::nullopt, true});
    EXPECT_EQ(change_of(removed, "dinkplugin.killCountWebhook")->to, "the app's address");
    EXPECT_EQ(change_of(removed, "dinkplugin.killCountWebhook")->value, kApp);
    EXPECT_TRUE(change_of(removed, "dinkplugin.killCountInterval"));
    // The address is local but has another port. None of the four kill-count settings is changed
    // then, although they are all missing from this profile.
    auto local = plan_of(settings_of({{"dinkplugin.killCountWebhook", "http://127.0.0.1:12345/dink"}}));
    for (auto key : {"dinkplugin.killCountWebhook", "dinkplugin.killCountEnabled", "dinkplugin.killCountInterval",
                     "dinkplugin.killCountSendImage"})
        EXPECT_FALSE(change_of(local, key)) << key;
    // Blanks around the number don't matter, and values below 1 are accepted as they are, so none
    // of these needs a change.
    for (auto interval : {" 1 ", "0", "-2"})
        EXPECT_FALSE(change_of(plan_of(settings_of(all_set_but({{"dinkplugin.killCountInterval", interval}}))),
                               "dinkplugin.killCountInterval"));
}

// The override is empty, but deaths already go to the two general webhooks. Both are carried over
// beside the app's address, because Dink would otherwise stop sending deaths there.
TEST(FixPlan, DeathWebhooksAndOtherPlugins) {
    auto deaths =
        plan_of(settings_of({{"dinkplugin.deathEnabled", "true"},
                             {"dinkplugin.discordWebhook", std::string(kDiscord) + "\nhttps://discord.com/2"}}));
    EXPECT_EQ(change_of(deaths, "dinkplugin.deathWebhook")->from, "empty");
    EXPECT_EQ(change_of(deaths, "dinkplugin.deathWebhook")->to, "the app's address and 2 others");
    auto foo =
        plan_of(settings_of(all_set_but({{"reportButton.time", "FOO"}, {"combatlogger.allowLiveLogging", "true"}})));
    // A value without a known display name is shown as it stands in the file.
    EXPECT_EQ(change_of(foo, "reportButton.time")->from, "FOO");
    EXPECT_EQ(change_of(foo, "reportButton.time")->to, "Game Ticks");
    // Planned only because the setting is on; in kAllSet the key is missing and no change comes
    // up.
    EXPECT_EQ(change_of(foo, "combatlogger.allowLiveLogging")->value, "false");
}

// The folder's path is put in lower case before it enters the seed, so /home/Me and /home/me give
// the same fingerprint. The third plan differs from the second only by its port, 37718, and that
// is enough for another one.
TEST(FixPlan, FingerprintFollowsInputsButNotLetterCaseOfTheFolder) {
    auto s = settings_of({});
    auto a = make_plan(s, {}, kPort, plan_seed("/home/Me/.runelite", "Main-1.properties"));
    auto b = make_plan(s, {}, kPort, plan_seed("/home/me/.runelite", "Main-1.properties"));
    auto c = make_plan(s, {}, 37718, plan_seed("/home/me/.runelite", "Main-1.properties"));
    EXPECT_EQ(a.fingerprint, b.fingerprint);
    EXPECT_NE(a.fingerprint, c.fingerprint);
    // The seed is the folder and the file name with a line break between them.
    EXPECT_EQ(plan_seed("/home/Me/.runelite", "default-12.properties"), "/home/me/.runelite\ndefault-12.properties");
}

TEST(FixPlan, LabelsOfKeys) {
    EXPECT_EQ(setting_label("runelite.externalPlugins"), "Plugin Hub plugins");
    EXPECT_EQ(setting_label("reportButton.time"), "Report Button: Display options");
    // A key without a label is returned unchanged, so there is always something to show.
    EXPECT_EQ(setting_label("other.key"), "other.key");
}

}  // namespace
}  // namespace tickreel::runelite
