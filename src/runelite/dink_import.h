// The Dink setup text: a JSON text that Dink imports in the game (::dinkimport), so kill counts and deaths
// reach this program while RuneLite runs or for a profile RuneLite syncs, with notes for what the import
// can't do without breaking a webhook list the player already has.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runelite/plugin_settings.h"
#include "runelite/profiles.h"

namespace tickreel::runelite {

struct DinkImport {
    std::string json;
    std::vector<std::string> notes;
};

// For a profile's settings, or for none when they can't be read.
DinkImport dink_import(const Settings* settings, std::uint16_t port);

// GET /api/runelite/dink-import: {json, notes}; a profile asked for that isn't there is refused.
std::expected<nlohmann::json, Refusal> dink_import_json(const state::AppState& state, const Machine& machine,
                                                        std::optional<std::int64_t> asked);

}  // namespace tickreel::runelite
