// The fix plan: which RuneLite settings the fix would change, in words, and a fingerprint that ties the
// plan to the settings it was made from, so a fix agreed to in the viewer refuses a file changed since.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runelite/plugin_settings.h"

namespace tickreel::runelite {

struct FixChange {
    std::string key;
    std::string step;  // "hub" or a check step's id
    std::string label;
    std::string from;
    std::string to;
    std::string value;  // what the fix writes; never shown
};

struct FixPlan {
    std::vector<FixChange> changes;
    std::string fingerprint;  // 16 lower-case hex digits
    std::vector<std::string> hubMissing;
    std::size_t killCountOthers = 0;
    bool killCountDiscord = false;

    nlohmann::json to_value() const;
};

struct FixOptions {
    std::optional<std::vector<std::string>> plugins;  // none: every missing one; an empty list: none
    bool removeKillCountOthers = false;
};

// The folder in full lower case, a line feed, then the settings file's name.
std::string plan_seed(const std::filesystem::path& runelite_folder, std::string_view settings_file_name);

FixPlan make_plan(const Settings& settings, const FixOptions& options, std::uint16_t port, std::string_view seed);

// The label the fix and the undo show for a key; the key itself when it has none.
std::string setting_label(std::string_view key);

}  // namespace tickreel::runelite
