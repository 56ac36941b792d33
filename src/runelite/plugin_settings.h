// How the set-up reads one profile's plug-in settings: Plugin Hub names, switches, Dink's webhook
// override lists and the kill count interval, and whether a webhook line points at this program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runelite/props.h"

namespace tickreel::runelite {

using Settings = runelite_props::Entries;

// "http://127.0.0.1:{port}/dink", where Dink posts to this program.
std::string app_address(std::uint16_t port);

bool hub_listed(const Settings& settings, std::string_view hub_name);
// On when the value is exactly "true"; `fallback` when the key is absent.
bool switch_on(const Settings& settings, std::string_view key, bool fallback);
// "runelite.{plugin_key}", on unless it says otherwise.
bool plugin_on(const Settings& settings, std::string_view plugin_key);
// The value's lines, trimmed, empty ones dropped.
std::vector<std::string> setting_lines(const Settings& settings, std::string_view key);
std::optional<std::int64_t> kill_count_interval(const Settings& settings);
std::string_view on_off(bool on);

enum class WebhookKind { Other, Discord, App, Local };
WebhookKind classify_webhook(std::string_view line, std::uint16_t port);

struct WebhookSummary {
    std::vector<std::string> lines;
    std::vector<std::string> local;
    std::size_t others = 0;
    bool hasApp = false;
    bool discord = false;
};
WebhookSummary summarize_webhooks(const Settings& settings, std::string_view key, std::uint16_t port);
// "empty", "1 webhook", "the app's address", "the app's address and 2 others".
std::string describe_webhooks(const std::vector<std::string>& lines, std::uint16_t port);

}  // namespace tickreel::runelite
