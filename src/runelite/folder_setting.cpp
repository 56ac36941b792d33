/*
 * Lets the player choose the RuneLite folder by hand and describes the folder in use as JSON.
 * set_folder turns the text into a folder that has a profiles file, stores it as the setting and
 * then searches again, so the answer shows what the search makes of the new setting. folder_now
 * does that search, and folder_json puts its finding next to the stored setting.
 */
#include "runelite/folder_setting.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"
#include "state/settings/config_file.h"
#include "state/folders/folders.h"
#include "state/core/log.h"

namespace tickreel::runelite {

namespace fs = std::filesystem;

namespace {

// Files that give away an installation folder, which players may pick by mistake; finding one
// earns a more helpful sentence.
constexpr std::array<std::string_view, 3> kInstalledNames = {"RuneLite", "RuneLite.AppImage", "RuneLite.jar"};
constexpr std::string_view kSettingKey[] = {"runeliteDir"};

// Uses the error_code form, so a path that can't be looked at counts as no file instead of
// throwing.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Accepts the settings folder itself or the folder that holds it: for /home/me with
// /home/me/.runelite/profiles2/profiles.json inside, the result is /home/me/.runelite. Everything
// else is refused with 400 and the most specific sentence that fits, which is why the installation
// test comes before the plain folder test.
std::expected<fs::path, Refusal> resolve_folder(std::string_view text) {
    auto path = folders::parse_folder(text);
    if (!path) return std::unexpected(Refusal{400, path.error().message});
    if (has_profiles_file(*path)) return *path;
    if (has_profiles_file(*path / ".runelite")) return *path / ".runelite";
    for (auto name : kInstalledNames)
        if (is_file(*path / name))
            return std::unexpected(Refusal{400,
                                           "That's where RuneLite is installed. Its settings and files are in a folder "
                                           "named .runelite, usually in your home folder"});
    if (is_folder(*path))
        return std::unexpected(Refusal{400,
                                       "No RuneLite settings in that folder (profiles2/profiles.json). Pick the "
                                       ".runelite folder, or the folder that holds it"});
    return std::unexpected(Refusal{400, fmt::format("There's no folder {}", path->string())});
}

}  // namespace

nlohmann::json folder_json(const state::AppState& state, const FolderFinding& finding) {
    auto setting = state::read_settings(state).runelite_dir;
    // Created as an array so that an empty list is written as [] and not as null.
    nlohmann::json others = nlohmann::json::array();
    for (const auto& other : finding.others) others.push_back(other.string());
    return {
        {"dir", finding.dir.string()},
        {"others", std::move(others)},
        {"reading", state.startup_settings.read_runelite_files},
        {"setting", setting ? nlohmann::json(setting->string()) : nlohmann::json(nullptr)},
        {"settingProblem", finding.settingProblem ? nlohmann::json(*finding.settingProblem) : nlohmann::json(nullptr)},
        {"valid", finding.valid},
        {"via", std::string(source_text(finding.via))}};
}

// With reading switched off, the finding is returned without touching the folders kept in
// program_folders.
FolderFinding folder_now(const state::AppState& state, const Machine& machine) {
    if (state.startup_settings.read_runelite_files) return refresh_folders(state, machine.proc_root);
    return find_folder(state, machine.proc_root);
}

std::expected<nlohmann::json, Refusal> set_folder(state::AppState& state, const Machine& machine,
                                                  const std::optional<std::string>& path_text) {
    // Stays empty for a missing or blank text, and storing it empty clears the setting, which
    // brings back the automatic search.
    std::optional<fs::path> chosen;
    if (path_text && !text::trim(*path_text).empty()) {
        auto resolved = resolve_folder(text::trim(*path_text));
        if (!resolved) return std::unexpected(resolved.error());
        chosen = std::move(*resolved);
    }
    auto stored = state::store_settings(
        state, [&](state::Config& c) { c.runelite_dir = chosen; }, kSettingKey, state::OnFailure::KeepOld,
        state::WriteWhen::Always);
    if (!stored) return std::unexpected(Refusal{500, stored.error().message});
    state::write_log_line(chosen ? fmt::format("RuneLite folder set to {}", chosen->string())
                                 : std::string("RuneLite folder: found automatically"));
    // Has to come after the save, because the search reads the folder setting from the state.
    return folder_json(state, folder_now(state, machine));
}

}  // namespace tickreel::runelite
