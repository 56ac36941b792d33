/*
 * Compares one profile's settings with the values wanted and lists the writes that would close the
 * gap, without writing anything itself. make_plan creates one Planner, and each plan step reads
 * the same unmodified Settings and appends to its changes, so no step sees what an earlier one
 * proposed. The order of the steps is therefore the order of the changes, and the fingerprint is
 * taken last because it hashes the finished list. setting_label stands apart and turns a bare key
 * into words.
 */
#include "runelite/plan.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/text.h"

namespace tickreel::runelite {

namespace {

// `key` is joined to "runelite." to form the on/off setting, while `hub` is the name looked for in
// runelite.externalPlugins; the two differ for one plug-in, as in "lootloggerplugin" and
// "loot-logger".
struct PluginRow {
    std::string_view key;
    std::string_view name;
    std::string_view step;
    std::string_view hub;  // empty: part of RuneLite
};

// The array size is part of the type: one row too many fails to compile, and one too few leaves a
// row of empty keys that the loops below would still visit. Row order sets the order of hubMissing
// and of the "Turn on" changes.
constexpr std::array<PluginRow, 6> kPlugins{{
    {"dinkplugin", "Dink", "dinkKills", "dink"},
    {"lootloggerplugin", "Loot Logger", "lootLogger", "loot-logger"},
    {"combatloggerplugin", "Rivira Voveze", "combatLog", "combat-logger"},
    {"loottrackerplugin", "Loot Tracker", "lootLogger", ""},
    {"screenshotplugin", "Screenshot", "screenshots", ""},
    {"reportbuttonplugin", "Report Button", "tickButton", ""},
}};

struct Label {
    std::string_view key;
    std::string_view label;
};

// Looked up by full key, apart from the labels the plan steps pass to push. A plug-in added to
// kPlugins needs its "runelite." row here too, or setting_label falls back to the raw key.
constexpr std::array<Label, 17> kLabels{{
    {"runelite.externalPlugins", "Plugin Hub plugins"},
    {"runelite.dinkplugin", "Dink turned on"},
    {"runelite.lootloggerplugin", "Loot Logger turned on"},
    {"runelite.combatloggerplugin", "Rivira Voveze turned on"},
    {"runelite.loottrackerplugin", "Loot Tracker turned on"},
    {"runelite.screenshotplugin", "Screenshot turned on"},
    {"runelite.reportbuttonplugin", "Report Button turned on"},
    {"dinkplugin.killCountEnabled", "Dink: Enable Kill Count"},
    {"dinkplugin.killCountInterval", "Dink: Kill Count Interval"},
    {"dinkplugin.killCountSendImage", "Dink: Kill Count Send Image"},
    {"dinkplugin.killCountWebhook", "Dink: Kill Count Webhook Override"},
    {"dinkplugin.deathEnabled", "Dink: Enable Death"},
    {"dinkplugin.deathWebhook", "Dink: Death Webhook Override"},
    {"screenshot.playerDeath", "Screenshot: Screenshot deaths"},
    {"screenshot.notifyWhenTaken", "Screenshot: Notify when taken"},
    {"reportButton.time", "Report Button: Display options"},
    {"combatlogger.allowLiveLogging", "Rivira Voveze: Allow live logging"},
}};

// Holds a reference to the settings, so they must outlive it; the changes are moved out at the end
// of make_plan.
struct Planner {
    const Settings& settings;
    std::uint16_t port;
    std::vector<FixChange> changes;

    void push(std::string_view key, std::string value, std::string_view step, std::string label, std::string from,
              std::string to) {
        changes.push_back(
            {std::string(key), std::string(step), std::move(label), std::move(from), std::move(to), std::move(value)});
    }
    // An absent key equals no value, so this is false for a setting that was never stored, even if
    // its default matches.
    bool is_exactly(std::string_view key, std::string_view value) const {
        return runelite_props::get(settings, key) == value;
    }
    // A switch that isn't exactly `wanted` yet: the change to it, its old state read with `fallback`.
    void switch_to(std::string_view key, bool wanted, bool fallback, std::string_view step, std::string_view label) {
        // The test is on the stored text, not on the meaning: an absent key or "True" still yields
        // a change to "true". With `fallback` false, both are shown as going from "off" to "on".
        if (is_exactly(key, wanted ? "true" : "false")) return;
        push(key, wanted ? "true" : "false", step, std::string(label),
             std::string(on_off(switch_on(settings, key, fallback))), std::string(on_off(wanted)));
    }
    // Discord lines count as others here, as they do in WebhookSummary::others; Local lines do
    // not, so removing others leaves them in place.
    bool any_other(const std::vector<std::string>& lines) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            auto kind = classify_webhook(line, port);
            return kind == WebhookKind::Other || kind == WebhookKind::Discord;
        });
    }
    bool any_app(const std::vector<std::string>& lines) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return classify_webhook(line, port) == WebhookKind::App; });
    }
};

// Expects a non-empty name, since an empty one would match the first built-in plug-in's row. An
// unknown name comes back as it is.
std::string_view plugin_name(std::string_view hub) {
    for (const auto& row : kPlugins)
        if (row.hub == hub) return row.name;
    return hub;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out.append(separator);
        out.append(item);
    }
    return out;
}

// Keeps the names already listed and adds the new ones behind them. Trailing commas go first, so
// "dink,," plus "loot-logger" gives "dink,loot-logger" with no empty entry between.
std::string plugin_list_value(const Settings& settings, const std::vector<std::string>& install) {
    std::string_view present = text::trim(runelite_props::get(settings, "runelite.externalPlugins").value_or(""));
    while (!present.empty() && present.back() == ',') present.remove_suffix(1);
    std::string names = joined(install, ",");
    return present.empty() ? names : fmt::format("{},{}", present, names);
}

// The result follows the order of `missing`, and a requested name that isn't missing is dropped,
// so nothing already listed is added twice.
std::vector<std::string> install_list(const std::vector<std::string>& missing, const FixOptions& options) {
    if (!options.plugins) return missing;
    std::vector<std::string> install;
    for (const auto& name : missing)
        if (std::find(options.plugins->begin(), options.plugins->end(), name) != options.plugins->end())
            install.push_back(name);
    return install;
}

void plan_plugins(Planner& p, const std::vector<std::string>& install) {
    if (!install.empty()) {
        std::vector<std::string> names;
        for (const auto& hub : install) names.emplace_back(plugin_name(hub));
        p.push("runelite.externalPlugins", plugin_list_value(p.settings, install), "hub", "Install from the Plugin Hub",
               "-", joined(names, ", "));
    }
    for (const auto& row : kPlugins) {
        std::string key = fmt::format("runelite.{}", row.key);
        auto value = runelite_props::get(p.settings, key);
        // An absent key is left alone because plugin_on reads it as on; only a stored value other
        // than "true" needs a change.
        if (!value || *value == "true") continue;
        // A hub plug-in is switched on only if it is listed already or is being installed by this
        // same plan. One the user declined stays as it is.
        bool available = row.hub.empty() || hub_listed(p.settings, row.hub) ||
                         std::find(install.begin(), install.end(), row.hub) != install.end();
        if (available) p.push(key, "true", row.step, fmt::format("Turn on {}", row.name), "off", "on");
    }
}

// Works out the new override list first, then the switches that depend on it. With one Discord
// line and no removal, the list goes from "1 webhook" to "the app's address and 1 other" and the
// interval stays. With removal, only the app's address is left and the interval may become 1.
void plan_kill_counts(Planner& p, const FixOptions& options, const WebhookSummary& summary) {
    std::vector<std::string> lines = summary.lines;
    if (options.removeKillCountOthers)
        std::erase_if(lines, [&](const std::string& line) { return p.any_other({line}); });
    // A Local line blocks the app's address from being added, so a list that has one but no App
    // line ends at the any_app test below with no switches changed.
    if (!summary.hasApp && summary.local.empty()) lines.push_back(app_address(p.port));
    if (lines != summary.lines)
        p.push("dinkplugin.killCountWebhook", joined(lines, "\n"), "dinkKills", "Dink: Kill Count Webhook Override",
               describe_webhooks(summary.lines, p.port), describe_webhooks(lines, p.port));
    if (!p.any_app(lines)) return;
    p.switch_to("dinkplugin.killCountEnabled", true, false, "dinkKills", "Dink: Enable Kill Count");
    auto interval = kill_count_interval(p.settings);
    // The interval is lowered only when no outside webhook would receive the extra posts. Missing
    // or unreadable counts as needing the change; a stored 1, 0 or negative number is kept.
    if (!p.any_other(lines) && (!interval || *interval >= 2)) {
        auto stored = runelite_props::get(p.settings, "dinkplugin.killCountInterval");
        p.push("dinkplugin.killCountInterval", "1", "dinkKills", "Dink: Kill Count Interval",
               std::string(stored.value_or("50")), "1");
    }
    p.switch_to("dinkplugin.killCountSendImage", false, true, "dinkKills", "Dink: Kill Count Send Image");
}

// Unlike the kill count step, it never removes a line, and it leaves the list alone if an App or
// Local line is present.
void plan_deaths(Planner& p) {
    auto summary = summarize_webhooks(p.settings, "dinkplugin.deathWebhook", p.port);
    std::vector<std::string> lines = summary.lines;
    if (!summary.hasApp && summary.local.empty()) {
        // With deaths already on and no override, the lines of the general webhook setting are
        // copied in ahead of the app's address; without this the new override would name the app
        // alone.
        if (lines.empty() && switch_on(p.settings, "dinkplugin.deathEnabled", false))
            lines = setting_lines(p.settings, "dinkplugin.discordWebhook");
        lines.push_back(app_address(p.port));
        p.push("dinkplugin.deathWebhook", joined(lines, "\n"), "dinkDeaths", "Dink: Death Webhook Override",
               describe_webhooks(summary.lines, p.port), describe_webhooks(lines, p.port));
    }
    if (p.any_app(lines)) p.switch_to("dinkplugin.deathEnabled", true, false, "dinkDeaths", "Dink: Enable Death");
}

// An absent value reads the same as LOGIN_TIME; a value with no wording here is shown raw.
std::string report_button_words(std::optional<std::string_view> value) {
    if (!value || *value == "LOGIN_TIME") return "Login Time";
    if (*value == "LOCAL_TIME") return "Local Time";
    if (*value == "IDLE_TIME") return "Idle Time";
    return std::string(*value);
}

void plan_other_plugins(Planner& p) {
    p.switch_to("screenshot.playerDeath", true, false, "screenshots", "Screenshot: Screenshot deaths");
    p.switch_to("screenshot.notifyWhenTaken", false, true, "screenshots", "Screenshot: Notify when taken");
    if (!p.is_exactly("reportButton.time", "GAME_TICKS"))
        p.push("reportButton.time", "GAME_TICKS", "tickButton", "Report Button: Display options",
               report_button_words(runelite_props::get(p.settings, "reportButton.time")), "Game Ticks");
    // Acts only on a stored "true", so an absent key gives no change, unlike the switch_to calls
    // above.
    if (p.is_exactly("combatlogger.allowLiveLogging", "true"))
        p.push("combatlogger.allowLiveLogging", "false", "combatLog", "Rivira Voveze: Allow live logging", "on", "off");
}

// Hashes the seed, then each key and value in list order, with NUL and line feed as separators so
// that neighbouring texts can't run together. Labels and the from and to words are left out, so
// rewording them keeps the fingerprint.
std::string fingerprint(std::string_view seed, const std::vector<FixChange>& changes) {
    std::string bytes(seed);
    bytes.push_back('\0');
    for (const auto& change : changes) {
        bytes.append(change.key);
        bytes.push_back('\0');
        bytes.append(change.value);
        bytes.push_back('\n');
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // The first 8 bytes of the SHA-256 digest, two digits each, make the 16 hex digits.
    for (int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace

// Leaves out each change's `value`; for webhook lists the from and to texts carry only counts, so
// the webhook lines themselves don't reach the JSON.
nlohmann::json FixPlan::to_value() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : changes)
        list.push_back({{"key", c.key}, {"step", c.step}, {"label", c.label}, {"from", c.from}, {"to", c.to}});
    return {{"changes", std::move(list)},
            {"fingerprint", fingerprint},
            {"hubMissing", hubMissing},
            {"killCountOthers", killCountOthers},
            {"killCountDiscord", killCountDiscord}};
}

std::string plan_seed(const std::filesystem::path& runelite_folder, std::string_view settings_file_name) {
    // Lower-casing makes two spellings of the folder that differ only in case give the same
    // fingerprint; the file name keeps its case.
    return fmt::format("{}\n{}", text::lower_full(runelite_folder.string()), settings_file_name);
}

FixPlan make_plan(const Settings& settings, const FixOptions& options, std::uint16_t port, std::string_view seed) {
    FixPlan plan;
    // hubMissing lists every absent hub plug-in, even those that `options` then leaves out of the
    // install.
    for (const auto& row : kPlugins)
        if (!row.hub.empty() && !hub_listed(settings, row.hub)) plan.hubMissing.emplace_back(row.hub);
    Planner planner{settings, port, {}};
    plan_plugins(planner, install_list(plan.hubMissing, options));
    // Summarized from the stored settings, so killCountOthers and killCountDiscord describe the
    // list before any removal.
    auto kill_counts = summarize_webhooks(settings, "dinkplugin.killCountWebhook", port);
    plan_kill_counts(planner, options, kill_counts);
    plan_deaths(planner);
    plan_other_plugins(planner);
    plan.changes = std::move(planner.changes);
    plan.killCountOthers = kill_counts.others;
    plan.killCountDiscord = kill_counts.discord;
    plan.fingerprint = fingerprint(seed, plan.changes);
    return plan;
}

std::string setting_label(std::string_view key) {
    for (const auto& row : kLabels)
        if (row.key == key) return std::string(row.label);
    return std::string(key);
}

}  // namespace tickreel::runelite
