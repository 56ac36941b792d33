// The RuneLite folder the viewer shows and the player may pick by hand (the `runeliteDir` setting).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runelite/folders.h"
#include "runelite/profiles.h"
#include "state/app_state.h"

namespace tickreel::runelite {

// {dir, others, reading, setting, settingProblem, valid, via}.
nlohmann::json folder_json(const state::AppState& state, const FolderFinding& finding);

// Refreshes the stored folder while this run reads RuneLite's files; a plain search otherwise.
FolderFinding folder_now(const state::AppState& state, const Machine& machine);

// Stores the folder a text names (or clears the setting for none or blanks) and answers the folder
// object found afterwards; an unusable folder or a failed save is refused with the sentence to answer.
std::expected<nlohmann::json, Refusal> set_folder(state::AppState& state, const Machine& machine,
                                                  const std::optional<std::string>& path_text);

}  // namespace tickreel::runelite
